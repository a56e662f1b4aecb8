/*
 * Simulates the drive as events on an integer nanosecond clock. AdvanceTo runs three schedules in
 * time order: the 1 ms position samples, each sample's delayed output switch, and the current-loop
 * ticks every Ts. The plant state is stored only at the last tick (xTick_), together with the
 * torque held since then. StateAt carries that state forward, so monitors, presets and traces can
 * read the motor between ticks. Host commands act at now_, except a written reference, which waits
 * for the next position sample or for a command that must see it first.
 */
#include "sim/servo/servo_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace drivesim {
namespace {

constexpr int64_t kControlPeriodNs = 1'000'000;
constexpr double kAngleUnits = 1024.0;

// Rounds to the nearest integer before clamping: 40000.4 gives 32767, and -2.5 gives -3.
int16_t Saturate16(double value) {
    return static_cast<int16_t>(std::clamp(std::llround(value), -32768LL, 32767LL));
}

// Positions wrap in a 16-bit word as the drive stores them.
int16_t Low16(int64_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF)); }

double SinOfAngle(double units) { return std::sin(2 * std::numbers::pi * units / kAngleUnits); }

float FloatOf(uint32_t bits) { return std::bit_cast<float>(bits); }
// The double is narrowed to float first, so a value read back keeps only float precision.
uint32_t BitsOf(double value) { return std::bit_cast<uint32_t>(static_cast<float>(value)); }
uint32_t Word16(int16_t value) { return static_cast<uint32_t>(static_cast<int32_t>(value)); }

}  // namespace

ServoModel::ServoModel(const ServoConfig& config, double startSeconds)
    : config_(config),
      plant_(MakePlant(config)),
      steps_(plant_),
      random_(config.seed),
      tsByte_(config.samplePeriodByte),
      delayNs_(std::llround((config.pidDelay + config.iirDelay) * 1e9)),
      commutationAngle_(static_cast<int16_t>(config.InitialAngle())) {
    // All three schedules start together, so the first AdvanceTo runs a position sample and a tick
    // at the start instant; no output is pending yet.
    now_ = nextTick_ = nextControl_ = tickStart_ = std::llround(startSeconds * 1e9);
    Reconfigure();
}

void ServoModel::AdvanceTo(double seconds) {
    const int64_t target = std::llround(seconds * 1e9);
    for (;;) {
        // INT64_MAX keeps the output switch out of the choice while none is pending.
        const int64_t next = std::min({nextControl_, outputPending_ ? nextOutput_ : INT64_MAX, nextTick_});
        // An event exactly at the target still runs; the first later event waits for the next
        // call.
        if (next > target) break;
        now_ = next;
        // At one instant: the position sample, then the output it gives (with no delay), then
        // the current loop, which takes the new output.
        if (next == nextControl_) ControlSample();
        if (outputPending_ && next == nextOutput_) OutputSwitch();
        if (next == nextTick_) CurrentTick();
    }
    // A target earlier than now_ leaves the clock where it is.
    now_ = std::max(now_, target);
}

PlantVector ServoModel::StateAt(int64_t t) const {
    if (t == tickStart_) return xTick_;
    // Away from the tick instant, the hold step for the elapsed time carries the stored state
    // forward with torque_ held.
    const HoldStep step = steps_.For(t - tickStart_);
    return step.phi * xTick_ + torque_ * step.gamma;
}

int64_t ServoModel::ReadEncoder(const PlantVector& x) {
    double position = x[0];
    // Noise draws two numbers per read, so the random sequence depends on how many reads the model
    // makes.
    if (config_.noise > 0) {
        // Box-Muller on two uniform numbers in (0, 1].
        const double u1 = (static_cast<double>(random_() >> 11) + 1) * 0x1.0p-53;
        const double u2 = static_cast<double>(random_() >> 11) * 0x1.0p-53;
        position += config_.noise * std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
    }
    // Floors to the count below: 12.7 reads 12, and -0.3 reads -1.
    return static_cast<int64_t>(std::floor(position));
}

int64_t ServoModel::InjectionPeriodNs() const {
    return traceMode_ == servo::kModeInjection10k ? kControlPeriodNs / 10 : kControlPeriodNs;
}

int16_t ServoModel::InjectionAt(int64_t t) const {
    const uint32_t count = injection_.Count();
    if (!injecting_ || t < injectionStart_ || count == 0) return 0;
    // Samples count from the aligned start and wrap over the table. With 4 samples, a starting
    // index of 0 and a 1 ms period, 5.5 ms after the start gives index 5, which plays sample 1.
    const int64_t index = injectionIndex_ + (t - injectionStart_) / InjectionPeriodNs();
    return injection_.Sample(static_cast<uint32_t>(index % count));
}

void ServoModel::ControlSample() {
    const int64_t t = now_;
    // Both schedules are set before the servo-off check, so the output switch still runs with the
    // servo off and brings 0 to the injection point.
    nextControl_ = t + kControlPeriodNs;
    nextOutput_ = t + delayNs_;
    outputPending_ = true;
    pendingOutput_ = 0;
    TakeWrittenReference();
    if (!servoOn_) return;
    // positionShift_ puts the encoder count into the coordinates of the last preset, where the
    // reference also lives.
    const double position = static_cast<double>(ReadEncoder(StateAt(t)) + positionShift_);
    if (mode_ == ControlMode::Velocity)
        reference_ += velocityReference_ * static_cast<double>(kControlPeriodNs) / SamplePeriodNs();
    const double move = reference_ - lastReference_;
    lastReference_ = reference_;
    const double error = reference_ - position;
    // A trip leaves pendingOutput_ at 0, so the delayed switch brings a zero output.
    if (std::abs(error) > config_.errorLimit) {
        Trip(servo::kFaultFollowing);
        return;
    }
    const double direction = move > 0 ? 1.0 : move < 0 ? -1.0 : 0.0;
    // Friction feed forward is applied with the sign of the move, and not at all while the
    // reference holds still.
    pendingOutput_ = controller_.Step(error) + velocityFeedForward_ * move + frictionFeedForward_ * direction;
}

void ServoModel::OutputSwitch() {
    outputPending_ = false;
    // A servo-off during the delay drops the output this sample computed.
    output_ = servoOn_ ? pendingOutput_ : 0;
    // The frequency traces take one pair per position-loop cycle, as the output reaches the
    // injection point.
    const uint8_t selection = trace_.Selection();
    if (!trace_.Recording() || (selection != servo::kTracePlant && selection != servo::kTraceOpenLoop)) return;
    // Each switch records two words: the measured value, then this saturated command.
    const int16_t command = Saturate16(output_ + InjectionAt(now_));
    if (selection == servo::kTracePlant)
        trace_.Record(Low16(ReadEncoder(StateAt(now_)) + positionShift_));
    else
        trace_.Record(Saturate16(output_));
    trace_.Record(command);
}

void ServoModel::CurrentTick() {
    const int64_t t = now_;
    nextTick_ = t + SamplePeriodNs();
    // The state must be advanced with the old tickStart_ before tickStart_ moves to t.
    xTick_ = StateAt(t);
    tickStart_ = t;
    const int64_t raw = ReadEncoder(xTick_);
    double command = servoOn_ ? output_ + InjectionAt(t) : 0;
    CheckLimits(command, xTick_);
    // CheckLimits may trip and clear servoOn_, so the command is zeroed again within the same
    // tick.
    if (!servoOn_) command = 0;
    current_ = std::clamp(command, -config_.currentLimit, config_.currentLimit);
    // Commutation uses the encoder count, noise included, while the torque acts on the true rotor.
    const double motor = MotorTorque(current_, raw, xTick_);
    // FrictionTorque may set the stored speed to 0 when the motor sticks.
    torque_ = motor + FrictionTorque(motor, xTick_);
    RecordStepTrace(raw);
    lastRaw_ = raw;
}

double ServoModel::MotorTorque(double command, int64_t raw, const PlantVector& x) const {
    // With the power off there is no torque, in alignment as well.
    if (!power_) return 0;
    const double perCount = kAngleUnits / config_.cycle;
    const double rotor = x[0] * perCount;  // the rotor's electrical angle, 0 at count 0
    if (alignMode_) {
        // The vector pulls the rotor to its angle; the drive damps the swing with the encoder's
        // speed (about 0.7 of critical damping for the vector's stiffness).
        const double stiffness = std::abs(alignCurrent_) * 2 * std::numbers::pi / config_.cycle;
        // With an align current of 1000 and 1024 counts per cycle, the stiffness is about 6.14
        // torque units per count; at an accel of 10000, the damping is about 0.035 torque units
        // per count/s.
        const double damping = 1.4 * std::sqrt(stiffness / config_.accel);
        return alignCurrent_ * SinOfAngle(alignAngle_ - rotor) - damping * x[1];
    }
    // The drive's angle: counted from the preset, lagging the rotor while it moves. Torque is
    // greatest when the current leads the rotor by a quarter cycle, corrected by the offset.
    const double counted = anglePreset_ + static_cast<double>(raw - presetRaw_) * perCount;
    const double estimate = counted - x[1] * config_.lag * perCount;
    // At rest, with the encoder count on the rotor, the estimate leads the rotor by anglePreset_.
    // With the default 256 and commutationAngle_ equal to the offset (angle below 0), the sine is
    // 1 and the whole command becomes torque.
    return command * SinOfAngle(estimate + commutationAngle_ - rotor - config_.offset);
}

double ServoModel::FrictionTorque(double motor, PlantVector& x) const {
    const double friction = config_.friction;
    if (friction <= 0) return 0;
    // The torque that would move the motor: its own, plus what plant_.LoadTorque gives for this
    // state.
    const double drive = motor + plant_.LoadTorque(x);
    // Below the speed friction alone takes away within one period the motor counts as resting.
    const double resting = friction / plant_.motorInertia * SamplePeriodNs() * 1e-9;
    if (std::abs(x[1]) > resting) return x[1] > 0 ? -friction : friction;
    // When sticking, friction cancels the whole drive torque and the speed is zeroed in the tick's
    // stored state.
    if (std::abs(drive) <= friction) {
        x[1] = 0;
        return -drive;
    }
    return drive > 0 ? -friction : friction;
}

void ServoModel::CheckLimits(double command, const PlantVector& x) {
    // Overspeed is checked even with the servo off.
    if (std::abs(x[1]) > config_.maxSpeed) Trip(servo::kFaultOverspeed);
    // Time at the limit adds up only over consecutive ticks with the servo on. With a Ts of 100 µs
    // and 1 s allowed, the 10001st such tick trips, since the sum must exceed the time.
    overloadNs_ = servoOn_ && std::abs(command) >= config_.currentLimit ? overloadNs_ + SamplePeriodNs() : 0;
    if (overloadNs_ > config_.overloadTime * 1e9) Trip(servo::kFaultOverload);
}

void ServoModel::RecordStepTrace(int64_t raw) {
    const uint8_t selection = trace_.Selection();
    if (!trace_.Recording() || (selection != servo::kTraceStep && selection != servo::kTraceErrorPerMove)) return;
    int16_t value = 0, error = 0;
    if (traceMode_ == servo::kModeVelocity) {
        const int64_t velocity = raw - lastRaw_;  // counts per sample period
        // The velocity error is taken against the velocity reference in velocity mode and against
        // 0 in position mode.
        const int32_t target = mode_ == ControlMode::Velocity ? velocityReference_ : 0;
        value = Saturate16(static_cast<double>(velocity));
        error = Saturate16(static_cast<double>(target - velocity));
    } else {
        const int64_t position = raw + positionShift_;
        // The position value wraps, so 70000 records as 4464, while the error saturates instead.
        value = Low16(position);
        error = Saturate16(reference_ - static_cast<double>(position));
    }
    // A step trace records two words per tick, value then error; a per-move trace records only the
    // error.
    if (selection == servo::kTraceStep) trace_.Record(value);
    trace_.Record(error);
}

void ServoModel::Trip(uint8_t fault) {
    // Faults accumulate, each trip also sets the alarm bit, and only ResetFaults clears them.
    faults_ |= fault | servo::kFaultAlarm;
    ServoOff();
}

void ServoModel::ServoOff() {
    servoOn_ = false;
    // Clearing the pending output too keeps an output computed before the stop from reaching the
    // injection point.
    output_ = pendingOutput_ = 0;
}

bool ServoModel::ServoOn() {
    // An already running servo stays on without any reset of its reference or controller.
    if (!power_ || faults_ != 0 || alignMode_) return false;
    if (servoOn_) return true;
    TakeWrittenReference();  // commands take effect in the order they came
    servoOn_ = true;
    // The reference starts at the motor's present count, so the loop does not jump when it takes
    // over.
    reference_ = lastReference_ = std::floor(MotorPosition()) + static_cast<double>(positionShift_);
    velocityReference_ = 0;
    controller_.Reset();
    output_ = pendingOutput_ = 0;
    return true;
}

void ServoModel::ResetFaults() {
    faults_ = 0;
    overloadNs_ = 0;
}

void ServoModel::SetPower(bool on) {
    power_ = on;
    // Power-on leaves the servo off; ServoOn must follow.
    if (!on) ServoOff();
}

void ServoModel::PresetPosition(int32_t value) {
    // A reference written before the preset is taken first, so it is shifted together with the
    // rest.
    TakeWrittenReference();
    const int64_t present = static_cast<int64_t>(std::floor(MotorPosition())) + positionShift_;
    const int64_t delta = value - present;
    // The reference and the last reference move with the shift, so neither the error nor the next
    // move jumps. At a floored position of 100 with no shift, a preset of 5000 moves everything by
    // 4900.
    positionShift_ += delta;
    reference_ += static_cast<double>(delta);
    lastReference_ += static_cast<double>(delta);
}

bool ServoModel::SetControlMode(uint8_t mode) {
    if (mode > 1) return false;
    TakeWrittenReference();
    mode_ = mode == 0 ? ControlMode::Position : ControlMode::Velocity;
    // Any mode write, even to the mode already set, stops a velocity move.
    velocityReference_ = 0;
    // Velocity mode can leave a fractional reference (a Ts of 30 µs gives 33.3 counts per sample
    // per unit), which position mode rounds away.
    reference_ = std::round(reference_);
    return true;
}

// A second write before the next sample replaces the first.
void ServoModel::SetReference(int32_t value) { writtenReference_ = value; }

void ServoModel::TakeWrittenReference() {
    // An end of trace with no reference waiting stops the recording at once.
    if (endTraceWritten_ && !writtenReference_) {
        endTraceWritten_ = false;
        trace_.End();
    }
    if (!writtenReference_) return;
    if (mode_ == ControlMode::Velocity)
        velocityReference_ = *writtenReference_;
    else
        reference_ = *writtenReference_;
    writtenReference_.reset();
    trace_.ReferenceWritten();
    // With both waiting, the reference starts its trace before the end stops it.
    if (endTraceWritten_) {
        endTraceWritten_ = false;
        trace_.End();
    }
}

int32_t ServoModel::Reference() const {
    if (writtenReference_) return *writtenReference_;
    if (mode_ == ControlMode::Velocity) return velocityReference_;
    constexpr double low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp(std::round(reference_), low, high));
}

bool ServoModel::SetSamplePeriodByte(int value) {
    if (value < 1 || value > 127) return false;
    // The tick already scheduled keeps the old period; the new one applies from that tick on.
    tsByte_ = value;
    return true;
}

void ServoModel::SetTraceMode(uint8_t mode) {
    const int64_t before = InjectionPeriodNs();
    traceMode_ = mode;
    const int64_t after = InjectionPeriodNs();
    if (!injecting_ || before == after) return;
    // The table plays on from the next sample at the new rate.
    if (now_ >= injectionStart_) injectionIndex_ += (now_ - injectionStart_) / before + 1;
    injectionStart_ = (now_ + after - 1) / after * after;
}

void ServoModel::SetInjection(bool on) {
    if (on && !injecting_) {
        const int64_t period = InjectionPeriodNs();
        // Playback starts at the next multiple of the period on the drive clock, from sample 0: at
        // 2.3 ms with a 1 ms period, it starts at 3 ms. Turning it on while already on changes
        // nothing.
        injectionStart_ = (now_ + period - 1) / period * period;
        injectionIndex_ = 0;
    }
    injecting_ = on;
}

void ServoModel::WriteParameter(uint8_t code, uint32_t value) {
    // Word codes take the low 16 bits as signed, so 0xFFFF gives -1.
    const auto word = static_cast<int16_t>(value & 0xFFFF);
    switch (code) {
        case servo::kVelocityFeedForward: velocityFeedForward_ = FloatOf(value); break;
        case servo::kFrictionFeedForward: frictionFeedForward_ = FloatOf(value); break;
        case servo::kPositionPreset: PresetPosition(word); break;
        case servo::kAlignMode:
            alignMode_ = word != 0;
            // Leaving alignment does not turn the servo back on.
            if (alignMode_) ServoOff();
            break;
        case servo::kAlignAngle: alignAngle_ = word; break;
        case servo::kAlignCurrent: alignCurrent_ = word; break;
        case servo::kCommutationAngle: commutationAngle_ = word; break;
        case servo::kAnglePreset:
            anglePreset_ = word;
            // The floored true position becomes the count at which the drive's angle equals the
            // new preset.
            presetRaw_ = static_cast<int64_t>(std::floor(MotorPosition()));
            break;
        default: break;
    }
    // Every write, known code or not, also lands here; the mask makes code 0x85 share the slot of
    // 0x05.
    otherParameters_[code & 0x7F] = value;
}

uint32_t ServoModel::ReadParameter(uint8_t code) const {
    switch (code) {
        case servo::kVelocityFeedForward: return BitsOf(velocityFeedForward_);
        case servo::kFrictionFeedForward: return BitsOf(frictionFeedForward_);
        case servo::kAlignMode: return alignMode_ ? 1 : 0;
        case servo::kAlignAngle: return Word16(alignAngle_);
        case servo::kAlignCurrent: return Word16(alignCurrent_);
        case servo::kCommutationAngle: return Word16(commutationAngle_);
        case servo::kAnglePreset: return Word16(anglePreset_);
        default: return otherParameters_[code & 0x7F];
    }
}

bool ServoModel::WriteIndexedParameter(uint8_t code, uint8_t index, uint32_t value) {
    if (code == servo::kGainTable) {
        double* gains[] = {&config_.p, &config_.i, &config_.d};
        const int field = index - servo::kStageFieldBase;
        if (index < 3) {
            *gains[index] = FloatOf(value);
        } else if (field >= 0 && field < kServoStages * servo::kStageFields) {
            StageConfig& s = config_.stages[field / servo::kStageFields];
            double* fields[] = {&s.omegaHz, &s.zn1, &s.zn2};
            *fields[field % servo::kStageFields] = FloatOf(value);
        } else {
            return false;
        }
    } else if (code == servo::kStageKinds) {
        const auto kind = static_cast<int16_t>(value & 0xFFFF);
        // Only the kinds Off, Notch and LowPass are accepted, read from the signed low 16 bits.
        if (index >= kServoStages || kind < 0 || kind > 2) return false;
        config_.stages[index].kind = static_cast<StageKind>(kind);
    } else {
        return false;
    }
    // Every accepted write reloads all gains and stages into the controller.
    Reconfigure();
    return true;
}

std::optional<uint32_t> ServoModel::ReadIndexedParameter(uint8_t code, uint8_t index) const {
    if (code == servo::kGainTable) {
        const double gains[] = {config_.p, config_.i, config_.d};
        const int field = index - servo::kStageFieldBase;
        if (index < 3) return BitsOf(gains[index]);
        if (field < 0 || field >= kServoStages * servo::kStageFields) return std::nullopt;
        const StageConfig& s = config_.stages[field / servo::kStageFields];
        const double fields[] = {s.omegaHz, s.zn1, s.zn2};
        return BitsOf(fields[field % servo::kStageFields]);
    }
    if (code == servo::kStageKinds && index < kServoStages)
        return static_cast<uint32_t>(config_.stages[index].kind);
    return std::nullopt;
}

void ServoModel::Reconfigure() { controller_.Configure(config_.p, config_.i, config_.d, config_.stages); }

uint8_t ServoModel::SystemStatus() const {
    return static_cast<uint8_t>((servoOn_ ? servo::kStatusServoOn : 0) | faults_);
}

ServoMonitor ServoModel::Monitor() const {
    const PlantVector x = StateAt(now_);
    ServoMonitor m;
    // The position comes from the true state, without encoder noise, in preset coordinates; the
    // velocity is rounded to counts/s.
    m.position = static_cast<int32_t>(static_cast<int64_t>(std::floor(x[0])) + positionShift_);
    m.velocity = static_cast<int32_t>(std::llround(x[1]));
    m.current = Saturate16(current_);
    return m;
}

}  // namespace drivesim
