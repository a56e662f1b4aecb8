/*
 * Wraps a ServoModel with its own clock so tests can replay the measurements' command sequences on
 * it. Wait is the only thing that moves time: it adds milliseconds to an absolute time in seconds
 * and advances the model there. MeasureTone replays one open-loop frequency point: it loads a
 * disturbance table, switches injection on, records trace pairs and hands the words to
 * AnalyseTone. InitialiseRotor replays the rotor-angle preparation, the sweep over trial angles
 * and the final write of the commutation angle. Both work on the public model field, which tests
 * may also drive between calls, and what each command does depends on the Waits placed between
 * them.
 */
#pragma once
// A simulated servo driven directly, with the commands, orders and waits of the measurements but
// no transport: time passes only through Wait.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "measurement/open_loop.h"
#include "measurement/rotor_init.h"
#include "measurement/servo_status.h"
#include "sim/servo/servo_model.h"

namespace drivesim::test {

class ModelDrive {
public:
    // The clock starts at zero, so the first Wait(ms) advances the model to ms/1000 seconds.
    explicit ModelDrive(const ServoConfig& config) : model(config) {}

    // Time is kept as a running total: Wait(10) then Wait(200) advance the model to 0.01 s and
    // then 0.21 s. Fractional milliseconds such as 9.9 are kept.
    void Wait(double ms) {
        now_ += ms / 1000;
        model.AdvanceTo(now_);
    }
    // Seconds per sample, from a byte counting 10 µs units: the default byte 10 gives 0.0001 s,
    // and 50 gives 0.0005 s.
    double SamplePeriod() const { return model.SamplePeriodByte() * 10.0 * 0.000001; }

    // Loads the first `count` samples of a table as the host's bulk transfer does.
    void LoadInjection(const int16_t* samples, int count) {
        // The count is set before the bytes arrive; bytes beyond twice the count read back as
        // zero, as the memory test shows.
        model.SetInjectionCount(static_cast<uint32_t>(count));
        std::vector<uint8_t> bytes;
        for (int i = 0; i < count; ++i) {
            // Each sample goes low byte first. The cast to uint16_t before the shift keeps a
            // negative sample's two's-complement high byte, so -1000 becomes 0x18 then 0xFC.
            bytes.push_back(static_cast<uint8_t>(samples[i] & 0xFF));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8));
        }
        model.WriteInjectionBytes(bytes);
    }

    // hz is the disturbance's effective frequency, which callers compare against instead of the
    // requested one; result stays empty when no disturbance could be made or the analysis gave
    // nothing.
    struct TonePoint {
        double hz = 0;  // the effective frequency
        std::optional<kestrin::ToneResult> result;
    };

    // One frequency of the open-loop measurement with one repeat: table, trace mode, injection
    // on, 200 ms, a recording of M pairs, injection off.
    TonePoint MeasureTone(double hz, double amplitude, bool plant) {
        // When MakeDisturbance refuses the frequency or amplitude, the point returns with hz 0 and
        // no result, and the model is left untouched.
        const auto d = kestrin::MakeDisturbance(hz, amplitude);
        if (!d) return {};
        LoadInjection(d->table.data(), d->count);
        Wait(10);
        model.SetTraceMode(d->rate.traceMode);
        model.SetInjection(true);
        // Injection runs for 200 ms before any recording is set up, so the trace starts on a drive
        // that is already being disturbed.
        Wait(200);
        const int pairs = kestrin::TracePairs(d->count, d->rate.samplesPerSecond);
        // The trace length counts words, and there are two per pair.
        model.SetTraceLength(2 * static_cast<uint32_t>(pairs));
        model.SetTraceSelection(plant ? servo::kTracePlant : servo::kTraceOpenLoop);
        // A frequency trace starts as soon as it is selected and takes one pair per millisecond.
        // So pairs milliseconds fill it, and the extra 100 ms is slack: 50 pairs are waited out as
        // 150 ms.
        Wait(pairs + 100);
        model.EndTrace();
        // The open-loop flag is the inverse of plant, which tells AnalyseTone which of the two
        // selections it is reading.
        TonePoint point{d->effectiveHz, kestrin::AnalyseTone(model.TraceWords(), pairs, d->effectiveHz, !plant)};
        // The trace is stopped and injection switched off only after the words are analysed, so
        // the same drive is ready for the next point.
        model.SetTraceSelection(servo::kTraceStop);
        model.SetInjection(false);
        return point;
    }

    // start, step and points feed TrialAngle and DefaultAngle. length is the trace length in words
    // and also sets each move's wait. sumCount goes to ErrorEnergy, and distance is the move size
    // in counts. current is the last step of the alignment ramp, and settleMs is the hold after
    // it.
    struct RotorSweep {
        int start = 200, step = 25, points = 9;
        int length = 2000, sumCount = 2000, distance = 1000;
        int current = 3000, settleMs = 500, preset = 0;
    };
    struct RotorOutcome {
        // The three vectors stay parallel: one entry each per accepted trial angle, pushed
        // together.
        std::vector<double> angles, cw, ccw;
        std::optional<kestrin::RotorResult> result;
        bool aborted = false;
        int written = -1;  // parameter 0x42 at the end
    };

    // The rotor position initialisation's preparation, sweep and ending.
    RotorOutcome InitialiseRotor(const RotorSweep& s) {
        // The servo and then the power go off, with waits, before any parameter is changed.
        model.ServoOff();
        Wait(300);
        model.SetPower(false);
        Wait(500);
        // Parameters 7 and 9 are zeroed for the sweep and written back after it, whether or not it
        // aborted.
        const uint32_t saved7 = model.ReadParameter(7), saved9 = model.ReadParameter(9);
        model.WriteParameter(7, 0);
        model.WriteParameter(9, 0);
        model.SetTraceLength(static_cast<uint32_t>(s.length));
        model.SetTraceSelection(servo::kTraceErrorPerMove);
        model.SetTraceMode(servo::kModePosition);
        model.WriteParameter(servo::kAlignAngle, static_cast<uint32_t>(kestrin::AlignmentAngle(s.preset)));
        // The model sign-extends a 16-bit angle (0xFFFF reads back as 0xFFFFFFFF), so the mask
        // recovers the 16 bits that are written back when no fit is found.
        const uint32_t savedAngle = model.ReadParameter(servo::kCommutationAngle) & 0xFFFF;
        // The sweep starts with the commutation angle at the sweep's middle, converted by
        // DriveAngle into the stored value.
        const int middle = kestrin::DefaultAngle(s.start, s.step, s.points);
        model.WriteParameter(servo::kCommutationAngle, static_cast<uint32_t>(kestrin::DriveAngle(middle)));
        model.WriteParameter(servo::kAlignCurrent, 0);
        model.WriteParameter(servo::kAlignMode, 1);
        model.SetPower(true);
        Wait(1000);
        // The alignment current ramps in ten 50 ms steps of current/d. With the default 3000 that
        // is 300, 333, 375, 428, 500, 600, 750, 1000, 1500 and finally 3000.
        for (int d = 10; d >= 1; --d) {
            model.WriteParameter(servo::kAlignCurrent, static_cast<uint32_t>(s.current / d));
            Wait(50);
        }
        Wait(s.settleMs);
        // The angle preset and a zero position preset are written while alignment still holds the
        // rotor. Alignment current and mode are then cleared with power off.
        model.WriteParameter(servo::kAnglePreset, static_cast<uint32_t>(s.preset));
        Wait(10);
        model.WriteParameter(servo::kPositionPreset, 0);
        model.WriteParameter(servo::kAlignCurrent, 0);
        model.SetPower(false);
        // Align mode must be cleared before the sweep, because the model refuses ServoOn while it
        // is set.
        model.WriteParameter(servo::kAlignMode, 0);
        Wait(10);
        model.SetPower(true);
        Wait(500);

        RotorOutcome out;
        // k advances only on an accepted trial, so a failed move retries the same angle. retries
        // counts consecutive failures and goes back to 0 on any success.
        int retries = 0;
        // The first successful pair is a warm-up and is discarded, so a sweep without trips makes
        // points + 1 successful pairs.
        bool warmUp = true;
        for (int k = 0; k < s.points && !out.aborted;) {
            const int angle = kestrin::TrialAngle(s.start, s.step, k);
            model.WriteParameter(servo::kCommutationAngle, static_cast<uint32_t>(kestrin::DriveAngle(angle)));
            model.ServoOn();
            Wait(100);
            model.WriteParameter(servo::kPositionPreset, 0);
            Wait(100);
            const auto cw = Move(s, +1);
            // The counter-clockwise move is tried only after the clockwise one succeeded.
            const auto ccw = cw ? Move(s, -1) : std::nullopt;
            if (cw && ccw) {
                retries = 0;
                if (!warmUp) {
                    out.angles.push_back(angle);
                    out.cw.push_back(*cw);
                    out.ccw.push_back(*ccw);
                    ++k;
                }
                warmUp = false;
            } else {
                // A trip latches a fault that holds the servo off, so faults are reset before the
                // next trial's ServoOn.
                model.ResetFaults();
                ++retries;
            }
            model.ServoOff();
            Wait(300);
            // The loop ends once kRotorRetryLimit consecutive failures are reached; trials already
            // accepted stay in out.
            out.aborted = retries >= kestrin::kRotorRetryLimit;
        }
        model.SetPower(false);
        model.WriteParameter(7, saved7);
        model.WriteParameter(9, saved9);
        // A fit is attempted only for a completed sweep. Otherwise result stays empty and the
        // saved raw angle is written back, as with 300 in the failure test.
        if (!out.aborted) out.result = kestrin::FitRotorOffset(out.angles, out.cw, out.ccw);
        const int written = out.result ? kestrin::DriveAngle(out.result->center) : static_cast<int>(savedAngle);
        model.WriteParameter(servo::kCommutationAngle, static_cast<uint32_t>(written));
        model.SetTraceSelection(servo::kTraceStop);
        out.written = written;
        return out;
    }

    ServoModel model;

private:
    // A move by the distance in `direction`: its error energy, nothing when the servo tripped.
    std::optional<double> Move(const RotorSweep& s, int direction) {
        // The move is relative to the present reference: with distance 1000, the clockwise move
        // adds 1000 and the counter-clockwise move takes it back.
        model.SetReference(model.Reference() + direction * s.distance);
        // The error-per-move trace starts at the reference write, so this waits for length
        // samples: 2000 words at 0.0001 s is floor(200) = 200 ms.
        Wait(std::floor(SamplePeriod() * 1000 * s.length));
        // The status is checked before the trace is read, so a tripped move returns nothing and
        // its words are never used.
        if (!kestrin::ServoStatusGood(model.SystemStatus())) return std::nullopt;
        model.EndTrace();
        Wait(300);
        return kestrin::ErrorEnergy(model.TraceWords(), s.sumCount);
    }

    // Absolute model time in seconds, moved forward only by Wait.
    double now_ = 0;
};

}  // namespace drivesim::test
