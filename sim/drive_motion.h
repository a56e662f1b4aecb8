#pragma once
// The motion state of a simulated drive: what its monitor codes report (position, velocity,
// encoder, current, brake), its system status bits and its sample period, moved on by Advance.
// The command-set firmware only talks to this class; the servo model lives behind it. For now the
// model is ideal: the position follows its reference at once and the velocity is what was commanded.
#include <array>
#include <cstddef>
#include <cstdint>

namespace drivesim {

class DriveMotion {
public:
    // System status bit of a drive whose servo is on (the host's good-status test wants it set).
    static constexpr uint8_t kServoOn = 0x04;
    // Units of the sample-period code: 10 microseconds.
    static constexpr double kPeriodUnit = 10e-6;

    struct Monitor {
        int32_t position = 0;  // counts
        int32_t velocity = 0;  // counts per sample period
        int32_t encoder = 0;   // counts
        int16_t current = 0;
        int16_t brake = 0;
    };

    DriveMotion();

    Monitor Sample() const { return monitor_; }
    uint8_t SystemStatus() const { return status_; }
    // True when no motion is in progress.
    bool Idle() const { return true; }
    // The sample period in 10-microsecond units (a signed byte on the wire).
    int8_t SamplePeriodUnits() const { return periodUnits_; }
    void SetSamplePeriodUnits(int8_t units) { periodUnits_ = units; }
    // Analog inputs 1 to 8 of a sensor unit.
    int16_t Analog(int index) const { return analog_[static_cast<size_t>(index)]; }

    // The position reference (code 0x0B) and the velocity reference (code 0x0D).
    void CommandPosition(int32_t counts);
    void CommandVelocity(int32_t countsPerSample);

    // Drive time moved on by `seconds`.
    void Advance(double seconds);

private:
    Monitor monitor_;
    uint8_t status_ = kServoOn;
    int8_t periodUnits_ = 10;  // 100 microseconds
    std::array<int16_t, 8> analog_;
};

}  // namespace drivesim
