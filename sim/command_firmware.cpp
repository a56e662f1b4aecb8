#include "sim/command_firmware.h"

#include <bit>
#include <cmath>

#include "sim/servo/servo_codes.h"
#include "sim/sim_drive.h"

namespace drivesim {

using namespace kestrin::frames;

namespace {

// Codes whose effect reaches the motion state, in every motor set.
constexpr int kPositionReference = 0x0B;
constexpr int kVelocityReference = 0x0D;
constexpr int kSamplePeriod = 0x0C;
constexpr int kIdle = 0x1F;
// Fixed commands outside the tables: end of trace, and a 16-bit count.
constexpr int kEndOfTrace = 0x25;
constexpr int kCount = 0x27;
// Codes that reach the servo (numbered as in command set QVE; the tables' keys of the other sets agree).
constexpr int kServoOff = 0x20;
constexpr int kServoOn = 0x21;
constexpr int kResetFaults = 0x22;
constexpr int kControlMode = 0x17;
constexpr int kTraceControl = 0x12;
constexpr int kTraceMode = 0x18;
constexpr int kTraceLength = 0x26;
constexpr int kInjection = 0x28;
// The power switch and the memory read: 0x2F and 0x33 in QVE, 0x36 and 0x3B in the other sets.
int PowerCode(int set) { return set == kQVE ? 0x2F : 0x36; }
int MemoryCode(int set) { return set == kQVE ? 0x33 : 0x3B; }

// Parameter value `field` of a frame; bytes the frame lacks count as 0.
uint32_t Parameter(std::span<const Slot> slots, Field field, const std::vector<uint8_t>& frame) {
    for (const Slot& s : slots) {
        if (s.field != field)
            continue;
        uint8_t bytes[4] = {};
        for (int i = 0; i < s.width && s.offset + i < static_cast<int>(frame.size()); ++i)
            bytes[i] = frame[static_cast<size_t>(s.offset + i)];
        return GetLittleEndian(bytes, s.width, s.kind);
    }
    return 0;
}

bool HasSelector(WriteLayout layout) {
    return layout == WriteLayout::W5 || layout == WriteLayout::W6 || layout == WriteLayout::W8;
}

// An integer narrowed to the width of a decoding's slot and widened back with its sign.
uint32_t Narrow(int32_t value, const Slot& slot) {
    uint8_t bytes[4];
    PutLittleEndian(bytes, 4, static_cast<uint32_t>(value));
    return GetLittleEndian(bytes, slot.width, slot.kind);
}

}  // namespace

CommandSetFirmware::CommandSetFirmware(const DriveSpec& spec, DriveMemory& memory, const FaultSettings& faults)
    : BasicFirmware(spec, memory),
      set_(CommandSetByName(spec.set)),
      faults_(faults),
      servoed_(!IsSensorSet(set_) && spec.firmware == "set"),
      servoConfig_(spec.servo),
      servo_(std::make_unique<ServoModel>(spec.servo)) {}

bool CommandSetFirmware::Write(PipeAddress pipe, const std::vector<uint8_t>& data) {
    if (pipe == kBulkOut && servoed_) {
        servo_->WriteInjectionBytes(data);
        return true;
    }
    if (pipe != CommandPipe())
        return BasicFirmware::Write(pipe, data);
    if (data.empty())
        return true;
    std::vector<uint8_t> reply(kReplyCapacity, 0);
    reply[0] = Take(data, reply);
    reply[1] = SystemStatus();
    statusWord_ = {reply[0], reply[1], statusWord_[0], statusWord_[1]};
    reply_ = std::move(reply);
    return true;
}

std::optional<std::vector<uint8_t>> CommandSetFirmware::Read(PipeAddress pipe, uint32_t maxLength) {
    if (pipe == StatusPipe()) {
        // The system status is the drive's present one: a fault during a move shows at the next read.
        statusWord_[1] = SystemStatus();
        return std::vector<uint8_t>(statusWord_.begin(), statusWord_.begin() + std::min<uint32_t>(4, maxLength));
    }
    if (pipe == kBulkIn && servoed_)
        return TraceBytes(maxLength);
    if (pipe != kReplyPipe)
        return BasicFirmware::Read(pipe, maxLength);
    if (!reply_)
        return std::nullopt;
    std::vector<uint8_t> out = std::move(*reply_);
    reply_.reset();
    out.resize(std::min<size_t>(out.size(), maxLength));
    return out;
}

void CommandSetFirmware::Reset() {
    BasicFirmware::Reset();
    motion_ = DriveMotion();
    // The new model starts now: one made at time zero would first integrate the whole time the
    // drive has been up, which after an hour leaves the simulator silent for minutes.
    servo_ = std::make_unique<ServoModel>(servoConfig_, lastTime_);
    traceOffset_ = 0;
    store_.clear();
    sinOfst_ = cosOfst_ = cosGain_ = 0;
    cosPhse_ = sinPhse_ = 0;
    reply_.reset();
    statusWord_ = {};
}

void CommandSetFirmware::Advance(double seconds) {
    if (seconds > lastTime_)
        motion_.Advance(seconds - lastTime_);
    servo_->AdvanceTo(seconds);
    lastTime_ = std::max(lastTime_, seconds);
}

uint8_t CommandSetFirmware::SystemStatus() const {
    return servoed_ ? servo_->SystemStatus() : motion_.SystemStatus();
}

// The trace memory from the last end of trace on, little-endian, as many bytes as asked for.
std::vector<uint8_t> CommandSetFirmware::TraceBytes(uint32_t maxLength) {
    const auto words = servo_->TraceWords(static_cast<size_t>(servo::kTraceCapacity));
    std::vector<uint8_t> out;
    out.reserve(maxLength);
    for (uint32_t i = 0; i < maxLength && traceOffset_ / 2 < words.size(); ++i, ++traceOffset_) {
        const auto word = static_cast<uint16_t>(words[traceOffset_ / 2]);
        out.push_back(static_cast<uint8_t>(traceOffset_ % 2 == 0 ? word & 0xFF : word >> 8));
    }
    return out;
}

uint8_t CommandSetFirmware::Take(const std::vector<uint8_t>& frame, std::vector<uint8_t>& reply) {
    const int code = frame[0] & 0x7F;
    if (frame[0] & 0x80) {
        TakeRead(code, frame, reply);
        return kAccepted;
    }
    return TakeWrite(code, frame, reply);
}

uint8_t CommandSetFirmware::TakeWrite(int code, const std::vector<uint8_t>& frame, std::vector<uint8_t>& reply) {
    const WritePlan plan = PlanWrite(set_, code);
    const int key = TableKey(set_, code);
    if (plan.verdict == Verdict::kReserved) {
        // The fixed commands: end of trace (no data) and the 16-bit count.
        if ((key & 0x3F) == kCount)
            Apply(kCount, WriteLayout::W2, frame);
        if ((key & 0x3F) == kEndOfTrace)
            Apply(kEndOfTrace, WriteLayout::W0, frame);
        if ((key & 0x3F) == kCount || (key & 0x3F) == kEndOfTrace)
            return kAccepted;
        return kUnknownCode;
    }
    if (plan.verdict != Verdict::kSend)
        return kUnknownCode;
    const bool done = Apply(key, plan.layout, frame);
    if (plan.monitor != Decoding::kNone)
        LayOut(plan.monitor, {}, reply);
    // Of the servo's refusals only that of servo-on shows: other values stay readable as written.
    return done || key != kServoOn ? kAccepted : kRefused;
}

bool CommandSetFirmware::Apply(int key, WriteLayout layout, const std::vector<uint8_t>& frame) {
    const uint32_t a1Bits = Parameter(WriteParameters(layout), Field::kA1, frame);
    const auto slots = WriteParameters(layout, a1Bits);
    const uint32_t a2 = Parameter(slots, Field::kA2, frame);
    const bool floatA1 = !slots.empty() && slots[0].kind == Kind::kFloat;
    switch (layout) {
        case WriteLayout::W0:
            break;
        case WriteLayout::W5:
        case WriteLayout::W6:
        case WriteLayout::W8:
            store_[{key, a1Bits}] = {a2, layout == WriteLayout::W5};
            break;
        case WriteLayout::W7:
            store_[{key, 0}] = {a1Bits | a2 << 8, false};
            break;
        case WriteLayout::W9:
            if (a1Bits & 1) {
                cosOfst_ = static_cast<int16_t>(Parameter(slots, Field::kCosOfst, frame));
                cosGain_ = static_cast<int16_t>(Parameter(slots, Field::kCosGain, frame));
            } else {
                sinOfst_ = static_cast<int16_t>(Parameter(slots, Field::kSinOfst, frame));
                cosPhse_ = static_cast<uint8_t>(Parameter(slots, Field::kCosPhse, frame));
                sinPhse_ = static_cast<uint8_t>(Parameter(slots, Field::kSinPhse, frame));
            }
            break;
        default:
            store_[{key, 0}] = {a1Bits, floatA1};
            break;
    }
    if (IsSensorSet(set_))
        return true;
    if (key == kPositionReference)
        motion_.CommandPosition(static_cast<int32_t>(a1Bits));
    else if (key == kVelocityReference)
        motion_.CommandVelocity(static_cast<int32_t>(a1Bits));
    else if (key == kSamplePeriod)
        motion_.SetSamplePeriodUnits(static_cast<int8_t>(a1Bits));
    // W7 carries its two bytes in a1 and a2; the indexed layouts their index in a1.
    return !servoed_ || ApplyToServo(key, a1Bits, a2);
}

bool CommandSetFirmware::ApplyToServo(int key, uint32_t a1, uint32_t a2) {
    ServoModel& s = *servo_;
    if (key == PowerCode(set_)) {
        s.SetPower(a1 != 0);
        return true;
    }
    if (key == MemoryCode(set_))
        return true;  // a memory write is kept in the store only
    switch (key) {
        case kServoOff: s.ServoOff(); return true;
        case kServoOn: return s.ServoOn();
        case kResetFaults: s.ResetFaults(); return true;
        case kControlMode: return s.SetControlMode(static_cast<uint8_t>(a2));
        case kPositionReference:
        case kVelocityReference: s.SetReference(static_cast<int32_t>(a1)); return true;
        case kSamplePeriod: return s.SetSamplePeriodByte(static_cast<int8_t>(a1));
        case kTraceControl: return s.SetTraceSelection(static_cast<uint8_t>(a1));
        case kTraceMode: s.SetTraceMode(static_cast<uint8_t>(a1)); return true;
        case kEndOfTrace:
            s.EndTrace();
            traceOffset_ = 0;
            return true;
        case kTraceLength: return s.SetTraceLength(a1 & 0xFFFF);
        case kCount: return s.SetInjectionCount(a1 & 0xFFFF);
        case kInjection: s.SetInjection(a1 != 0); return true;
        case servo::kGainTable:
        case servo::kStageKinds: return s.WriteIndexedParameter(static_cast<uint8_t>(key), static_cast<uint8_t>(a1), a2);
        case kIdle: return true;
        default: s.WriteParameter(static_cast<uint8_t>(key), a1); return true;
    }
}

void CommandSetFirmware::TakeRead(int code, const std::vector<uint8_t>& frame, std::vector<uint8_t>& reply) {
    const ReadPlan plan = PlanRead(set_, code);
    const WritePlan write = PlanWrite(set_, code);
    const int key = TableKey(set_, code);
    // A selector counts for codes whose write has one (or that cannot be written).
    const bool selects = write.verdict != Verdict::kSend || HasSelector(write.layout);
    const uint32_t selector = selects ? Parameter(ReadParameters(plan.layout), Field::kA1, frame) : 0;
    LayOut(plan.decoding, ValueOf(key, selector), reply);
}

CommandSetFirmware::Stored CommandSetFirmware::ValueOf(int key, uint32_t selector) const {
    const auto it = store_.find({key, selector});
    if (IsSensorSet(set_))
        return it == store_.end() ? Stored{} : it->second;
    if (!servoed_) {
        if (key == kSamplePeriod)
            return {static_cast<uint32_t>(static_cast<int32_t>(motion_.SamplePeriodUnits())), false};
        if (key == kIdle)
            return {faults_.busy || !motion_.Idle() ? 1u : 0u, false};
        return it == store_.end() ? Stored{} : it->second;
    }
    const ServoModel& s = *servo_;
    if (key == kIdle)
        return {faults_.busy || s.Busy() ? 1u : 0u, false};
    if (key == kPositionReference)
        return {static_cast<uint32_t>(s.Reference()), false};
    // What the host wrote reads back as written (a sample period the servo refused too); the
    // rest is the servo's own value.
    if (it != store_.end())
        return it->second;
    if (key == kSamplePeriod)
        return {static_cast<uint32_t>(static_cast<int32_t>(s.SamplePeriodByte())), false};
    if (key == MemoryCode(set_))
        return {s.ReadMemoryByte(selector).value_or(0), false};
    if (key == servo::kGainTable || key == servo::kStageKinds) {
        const auto v = s.ReadIndexedParameter(static_cast<uint8_t>(key), static_cast<uint8_t>(selector));
        return {v.value_or(0), key == servo::kGainTable};
    }
    return {s.ReadParameter(static_cast<uint8_t>(key)), false};
}

uint32_t CommandSetFirmware::FieldBits(Field field, const Stored& value) const {
    DriveMotion::Monitor m = motion_.Sample();
    if (servoed_) {
        const ServoMonitor s = servo_->Monitor();
        m.position = m.encoder = s.position;
        m.velocity = s.velocity;
        m.current = s.current;
    }
    switch (field) {
        case Field::kPos: return static_cast<uint32_t>(m.position);
        case Field::kVel: return static_cast<uint32_t>(m.velocity);
        case Field::kEnc: return static_cast<uint32_t>(m.encoder);
        case Field::kCur: return static_cast<uint32_t>(m.current);
        case Field::kBrk: return static_cast<uint32_t>(m.brake);
        case Field::kSinOfst: return static_cast<uint32_t>(sinOfst_);
        case Field::kCosOfst: return static_cast<uint32_t>(cosOfst_);
        case Field::kCosGain: return static_cast<uint32_t>(cosGain_);
        case Field::kCosPhse: return cosPhse_;
        case Field::kSinPhse: return sinPhse_;
        case Field::kEqu: return value.bits & 0xFF;
        case Field::kCoe: return value.bits >> 8 & 0xFF;
        case Field::kReadF:
            return value.isFloat ? value.bits : std::bit_cast<uint32_t>(static_cast<float>(static_cast<int32_t>(value.bits)));
        case Field::kReadI:
            return static_cast<uint32_t>(value.isFloat ? static_cast<int32_t>(std::trunc(std::bit_cast<float>(value.bits)))
                                                       : static_cast<int32_t>(value.bits));
        default:
            if (field >= Field::kAn1 && field <= Field::kAn8)
                return static_cast<uint32_t>(motion_.Analog(static_cast<int>(field) - static_cast<int>(Field::kAn1)));
            return 0;
    }
}

// Integer values are laid out over bytes 2-5 narrowed to the decoding's width, so that a longer
// read of the same code sees the same number.
void CommandSetFirmware::LayOut(Decoding decoding, const Stored& value, std::vector<uint8_t>& reply) const {
    for (const Slot& slot : ReplyFields(decoding)) {
        const uint32_t bits = FieldBits(slot.field, value);
        if (slot.field == Field::kReadI)
            PutLittleEndian(&reply[2], 4, Narrow(static_cast<int32_t>(bits), slot));
        else
            PutLittleEndian(&reply[slot.offset], slot.width, bits);
    }
}

void InstallFirmware(SimDrive& drive) {
    if (drive.Spec().firmware != "echo")
        drive.SetFirmware(std::make_unique<CommandSetFirmware>(drive.Spec(), drive, drive.Faults()));
}

}  // namespace drivesim
