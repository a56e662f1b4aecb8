/*
 * A scripted RoundDrive for tuning-round tests. Reads and writes go through a design held in
 * memory. It reports singing when P exceeds singsAbove or singsWith says so, answers a step with a
 * first-order rise, and fails reads, writes or a chosen sweep through its public knobs. The
 * counters let tests check how often each call ran.
 */
#pragma once
// A drive for the tuning round's tests: it sings while P is above a bound, answers a step with a
// first-order rise, and fails what a test tells it to.
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>

#include "app/tune_round.h"

namespace kestrin {

inline const DriveDesign kFactory{2, 0.1, 32, {FilterLine{FilterType::Notch, 350, 0.05, 0.5}}};
inline const DriveDesign kTuned{1.5, 0.2, 20, {FilterLine{FilterType::Notch, 340, 0.2, 0.4}}};

class FakeDrive final : public RoundDrive {
public:
    DriveDesign design = kFactory;
    double singsAbove = 1e9;
    std::function<bool(const DriveDesign&)> singsWith;  // beside singsAbove
    bool readFails = false;
    std::function<bool(const DriveDesign&)> refuses;  // a write that does not go in
    int failSweep = -1;                               // the sweep (0-based) that fails
    int singSweep = -1;                               // the sweep that finds an oscillation
    std::function<void()> duringSweep;
    bool servoOn = true;
    // Atomic, so Interrupt and the checks may run on different threads without a data race.
    std::atomic<bool> interrupted{false};
    int writes = 0, sweeps = 0, steps = 0;

    std::optional<DriveDesign> ReadDesign() override {
        if (readFails) return std::nullopt;
        return design;
    }
    bool WriteDesign(const DriveDesign& d) override {
        ++writes;
        // Every attempt is counted, refused ones included.
        if (interrupted || (refuses && refuses(d))) return false;
        design = d;
        return true;
    }
    DriveAnswer Step(int counts, TraceData& trace, double& ts) override {
        ++steps;
        // An interrupt cancels the step before the servo is turned on or singing is checked.
        if (interrupted) return {DriveFault::Cancelled, 0, {}};
        servoOn = true;
        if (Sings()) return {DriveFault::Singing, 236, "ループが発振しています (236 Hz)"};
        trace = {};
        for (int k = 0; k < 100; ++k) {
            trace.reference.push_back(k == 0 ? 0 : counts);
            // The rise is counts·(1 − 0.8^k): 20 % of the target at k = 1, about 89 % at k = 10.
            trace.value.push_back(k == 0 ? 0 : counts * (1 - std::pow(0.8, k)));
        }
        trace.target = counts;
        ts = 0.001;
        return {};
    }
    DriveAnswer Sweep(bool, const std::function<void(int, int)>& point) override {
        // The index is taken before any check, so cancelled and failed sweeps also use up a
        // number.
        const int n = sweeps++;
        if (duringSweep) duringSweep();
        if (interrupted) return {DriveFault::Cancelled, 0, {}};
        // failSweep is checked before singing, so a sweep set up both ways reports a failure.
        if (n == failSweep) return {DriveFault::Failed, 0, "ドライブが応答しないため測定を中止しました。"};
        if (n == singSweep || Sings()) return {DriveFault::Singing, 231, {}};
        // Three points of three, then success.
        for (int k = 1; k <= 3; ++k) point(k, 3);
        return {};
    }
    void ServoOff() override { servoOn = false; }
    void Interrupt() override { interrupted = true; }
    void ClearInterrupt() override { interrupted = false; }

private:
    bool Sings() const { return design.p > singsAbove || (singsWith && singsWith(design)); }
};

inline RoundTuning TunedTuning() {
    TunedDesign d;
    d.values.p = kTuned.p;
    d.values.i = kTuned.i;
    d.values.d = kTuned.d;
    // The stages come from kTuned, so a round that writes this tuning leaves the fake's design
    // matching kTuned's stages.
    d.stages = kTuned.OnStages();
    d.judgement.crossoverHz = 55;
    RoundTuning t;
    t.design = d;
    t.basis = "the fake";
    t.predicted = Characteristic{{10, 100}, {12, -8}, {-110, -140}};
    return t;
}

inline RoundFigures SomeLoop() {
    RoundFigures f;
    f.loop = Characteristic{{10, 100}, {10, -10}, {-120, -150}};
    // Margins are left at their defaults.
    f.margins = StabilityMargins{};
    return f;
}

}  // namespace kestrin
