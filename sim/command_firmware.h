#pragma once
// The firmware of a drive that speaks its command set (QVA ... SNB) from the frame tables
// (device/frame_tables.h): every frame on the command pipe is taken apart by the set's write or read
// layout, written values are kept in a parameter store by code and selector and passed on to the
// servo (sim/servo/servo_model.h) of a motor set, monitor codes report the servo's state, and the
// reply is laid out as the host's decoding reads it. The status pipe gives the statuses of the last
// two frames. Bulk data of a motor set is the servo's (trace words in, injection samples out); a
// sensor unit's analog inputs come from drive_motion.h. Strings and the device-ID request are
// BasicFirmware's. docs/simulator.md lists what each code means to this drive.
#include <map>
#include <memory>
#include <utility>

#include "sim/basic_firmware.h"
#include "sim/drive_motion.h"
#include "sim/servo/servo_model.h"

namespace drivesim {

class SimDrive;

class CommandSetFirmware : public BasicFirmware {
public:
    // Command statuses of a reply (byte 0).
    static constexpr uint8_t kAccepted = 0;
    static constexpr uint8_t kUnknownCode = 1;  // a write of a code the set does not take
    static constexpr uint8_t kRefused = 2;      // a command the servo cannot carry out now
    // Drive time between wake-ups, so that a long idle spell is simulated in slices.
    static constexpr double kWakeupInterval = 0.05;
    // The reply as the drive holds it; a read gets as many of its bytes as the host asks for.
    static constexpr size_t kReplyCapacity = 18;

    // `faults` are the drive's live fault knobs (busy).
    CommandSetFirmware(const DriveSpec& spec, DriveMemory& memory, const FaultSettings& faults);

    bool Write(PipeAddress pipe, const std::vector<uint8_t>& data) override;
    std::optional<std::vector<uint8_t>> Read(PipeAddress pipe, uint32_t maxLength) override;
    void Reset() override;
    void Advance(double seconds) override;
    double NextWakeup() const override { return lastTime_ + kWakeupInterval; }

    DriveMotion& Motion() { return motion_; }
    ServoModel& Servo() { return *servo_; }

private:
    // A written value: its bits and whether they are a float.
    struct Stored {
        uint32_t bits = 0;
        bool isFloat = false;
    };
    using StoreKey = std::pair<int, uint32_t>;  // table key, selector

    uint8_t Take(const std::vector<uint8_t>& frame, std::vector<uint8_t>& reply);
    uint8_t TakeWrite(int code, const std::vector<uint8_t>& frame, std::vector<uint8_t>& reply);
    void TakeRead(int code, const std::vector<uint8_t>& frame, std::vector<uint8_t>& reply);
    // False when the servo refuses the command.
    bool Apply(int key, kestrin::frames::WriteLayout layout, const std::vector<uint8_t>& frame);
    // The servo's part of a write of `key` (a1 and a2 as the layout gives them); false: refused.
    bool ApplyToServo(int key, uint32_t a1, uint32_t a2);
    uint8_t SystemStatus() const;
    std::vector<uint8_t> TraceBytes(uint32_t maxLength);
    // The value a read of `key` reports (the parameter store, or the drive's own state).
    Stored ValueOf(int key, uint32_t selector) const;
    uint32_t FieldBits(kestrin::frames::Field field, const Stored& value) const;
    void LayOut(kestrin::frames::Decoding decoding, const Stored& value, std::vector<uint8_t>& reply) const;

    const int set_;
    const FaultSettings& faults_;
    DriveMotion motion_;
    const bool servoed_;  // a motor set with the simulated servo (not firmware=ideal)
    const ServoConfig servoConfig_;
    std::unique_ptr<ServoModel> servo_;
    size_t traceOffset_ = 0;  // bytes of the trace memory read in bulk since the last end of trace
    std::map<StoreKey, Stored> store_;
    // Resolver calibration values (code 0x39 in QVD).
    int16_t sinOfst_ = 0, cosOfst_ = 0, cosGain_ = 0;
    uint8_t cosPhse_ = 0, sinPhse_ = 0;
    // The latest reply not yet read: a new frame replaces it.
    std::optional<std::vector<uint8_t>> reply_;
    // Statuses of the last frame and of the one before: the status word.
    std::array<uint8_t, 4> statusWord_{};
    double lastTime_ = 0;
};

// Installs the firmware the drive's spec asks for (the command set's, unless firmware=echo).
void InstallFirmware(SimDrive& drive);

}  // namespace drivesim
