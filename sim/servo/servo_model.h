#pragma once
// The servo inside a simulated drive, without any transport: what the drive's firmware calls when
// a command frame, a bulk transfer or the passing of time reaches it.
//
// Time runs in the drive's own clock (AdvanceTo). Per sample period Ts (the current loop) the
// torque command is taken, limited, commutated and held on a two-mass plant; every 1 ms the
// position controller (incremental PID and filter stages) samples the encoder, and its output
// reaches the injection point pidDelay + iirDelay later. Commands act at the present drive time.
#include <cstdint>
#include <optional>
#include <random>
#include <span>

#include "sim/servo/controller.h"
#include "sim/servo/plant.h"
#include "sim/servo/servo_codes.h"
#include "sim/servo/servo_config.h"
#include "sim/servo/servo_memory.h"

namespace drivesim {

enum class ControlMode { Position, Velocity };

// Monitor values of a monitor reply (codes 0x0B and 0x0D).
struct ServoMonitor {
    int32_t position = 0;  // counts
    int32_t velocity = 0;  // counts/s
    int16_t current = 0;   // torque command after the limit
};

class ServoModel {
public:
    // A drive that starts (or restarts) at `startSeconds` of its clock, its motor at rest.
    explicit ServoModel(const ServoConfig& config, double startSeconds = 0);

    // Runs the drive up to `seconds` of drive time (earlier times do nothing).
    void AdvanceTo(double seconds);
    double Now() const { return now_ * 1e-9; }

    // Fixed commands. A false result is a refusal (the command status reports it).
    void ServoOff();                     // 0x20
    bool ServoOn();                      // 0x21: needs power, no fault, no alignment
    void ResetFaults();                  // 0x22
    void SetPower(bool on);              // 0x2F (0x36 outside QVE)
    void PresetPosition(int32_t value);  // 0x23 (as a command: 0)
    bool SetControlMode(uint8_t mode);   // 0x17 second byte: 0 position, 1 velocity
    ControlMode Mode() const { return mode_; }
    void SetReference(int32_t value);    // 0x0B: counts, or counts per Ts in velocity mode
    int32_t Reference() const;           // 0x8B
    int8_t SamplePeriodByte() const { return static_cast<int8_t>(tsByte_); }  // 0x8C
    bool SetSamplePeriodByte(int value);  // 0x0C: 1 to 127
    // 0x9F: 1 while a trace records (or a written reference is about to start one)
    bool Busy() const { return trace_.Recording() || (writtenReference_ && trace_.Armed()); }

    // Trace memory.
    bool SetTraceLength(uint32_t words) { return trace_.SetLength(words); }  // 0x26
    bool SetTraceSelection(uint8_t selection) { return trace_.Select(selection); }  // 0x12
    void SetTraceMode(uint8_t mode);                                            // 0x18
    uint8_t TraceMode() const { return traceMode_; }
    void EndTrace() { endTraceWritten_ = true; }                                // 0x25, at the next cycle
    std::span<const int16_t> TraceWords() const { return trace_.Words(); }     // bulk in
    std::span<const int16_t> TraceWords(size_t count) const { return trace_.Words(count); }

    // Injection table.
    bool SetInjectionCount(uint32_t count) { return injection_.SetCount(count); }  // 0x27
    void WriteInjectionBytes(std::span<const uint8_t> bytes) { injection_.WriteBytes(bytes); }  // bulk out
    void SetInjection(bool on);                                                     // 0x28
    std::optional<uint8_t> ReadMemoryByte(uint32_t address) const { return injection_.ReadByte(address); }  // 0x33

    // Parameters by code; values are the frame's 32 bits (a float's bits for float codes, a
    // 16-bit value in the low half). Codes without a meaning here are kept and read back.
    void WriteParameter(uint8_t code, uint32_t value);
    uint32_t ReadParameter(uint8_t code) const;
    // The indexed codes 0x01 and 0x02; false for an index they do not have.
    bool WriteIndexedParameter(uint8_t code, uint8_t index, uint32_t value);
    std::optional<uint32_t> ReadIndexedParameter(uint8_t code, uint8_t index) const;

    uint8_t SystemStatus() const;
    ServoMonitor Monitor() const;

    // The true rotor position (counts), for tests.
    double MotorPosition() const { return StateAt(now_)[0]; }

private:
    int64_t SamplePeriodNs() const { return int64_t{tsByte_} * 10'000; }
    PlantVector StateAt(int64_t t) const;
    int64_t ReadEncoder(const PlantVector& x);
    int16_t InjectionAt(int64_t t) const;
    void ControlSample();
    void TakeWrittenReference();
    void OutputSwitch();
    void CurrentTick();
    double MotorTorque(double command, int64_t raw, const PlantVector& x) const;
    double FrictionTorque(double drive, PlantVector& x) const;
    void RecordStepTrace(int64_t raw);
    void CheckLimits(double command, const PlantVector& x);
    void Trip(uint8_t fault);
    void Reconfigure();
    int64_t InjectionPeriodNs() const;

    ServoConfig config_;
    Plant plant_;
    mutable HoldSteps steps_;
    ServoController controller_;
    TraceMemory trace_;
    InjectionTable injection_;
    std::mt19937_64 random_;

    int64_t now_ = 0;
    int tsByte_;
    int64_t delayNs_;
    int64_t nextTick_ = 0, nextControl_ = 0, nextOutput_ = 0;
    bool outputPending_ = false;

    // The plant over the current tick: its state at the tick and the torque held.
    int64_t tickStart_ = 0;
    PlantVector xTick_{};
    double torque_ = 0;
    double current_ = 0;   // torque command after the limit
    int64_t lastRaw_ = 0;  // encoder count at the last tick
    int64_t overloadNs_ = 0;

    bool power_ = true;
    bool servoOn_ = true;
    uint8_t faults_ = 0;
    ControlMode mode_ = ControlMode::Position;
    uint8_t traceMode_ = servo::kModePosition;

    // Position loop: reference (counts), velocity reference (counts per Ts), the output waiting
    // for its delay and the output at the injection point.
    double reference_ = 0, lastReference_ = 0;
    int32_t velocityReference_ = 0;
    // A reference the host wrote, taken by the position loop at its next cycle (the firmware
    // handles host commands in that loop), together with the move trace it starts.
    std::optional<int32_t> writtenReference_;
    bool endTraceWritten_ = false;
    double pendingOutput_ = 0, output_ = 0;
    int64_t positionShift_ = 0;

    // Injection playback: index `injectionIndex_` starts at `injectionStart_`.
    bool injecting_ = false;
    int64_t injectionStart_ = 0;
    int64_t injectionIndex_ = 0;

    // Parameters with a meaning.
    double velocityFeedForward_ = 0, frictionFeedForward_ = 0;
    bool alignMode_ = false;
    int16_t alignAngle_ = 0, alignCurrent_ = 0, commutationAngle_;
    int16_t anglePreset_ = 256;  // the drive starts commutating as if aligned at count 0
    int64_t presetRaw_ = 0;
    uint32_t otherParameters_[128] = {};
};

}  // namespace drivesim
