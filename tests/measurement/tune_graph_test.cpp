// The tuning of a graph folder on sweeps made from simulated drives' true responses (the
// simulator's servo model, not a measurement): the design judged on the drive's true loop, and
// the inputs it must refuse or flag.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../design/design_test_support.h"
#include "design/frequency_grid.h"
#include "measurement/injection_rate.h"
#include "measurement/sweep_timing.h"
#include "measurement/tune_graph.h"
#include "sim/servo/servo_response.h"

namespace kestrin {
namespace {

using drivesim::ResponseKind;
using drivesim::ServoConfig;

constexpr double kSamplePeriod = 0.0001;  // the simulated drive's 100 µs

ServoConfig Drive(double resonanceHz, double damping, double ratio, double accel = 10000) {
    ServoConfig c;
    c.friction = 0;
    c.resonanceHz = resonanceHz;
    c.damping = damping;
    c.inertiaRatio = ratio;
    c.accel = accel;
    return c;
}

ServoConfig WithDesign(ServoConfig c, const TunedDesign& d) {
    c.p = d.values.p;
    c.i = d.values.i;
    c.d = d.values.d;
    for (size_t k = 0; k < d.stages.size(); ++k) {
        const FilterLine& s = d.stages[k];
        c.stages[k] = {s.type == FilterType::Notch ? drivesim::StageKind::Notch : drivesim::StageKind::LowPass, s.omega,
                       s.zn1, s.zn2};
    }
    return c;
}

// The margins of the drive's true loop on a dense grid below 500 Hz.
struct TrueMargins {
    double pm = 1e9, gm = 1e9, ms = 0;
};

TrueMargins Judge(const ServoConfig& c) {
    TrueMargins m;
    std::complex<double> previous;
    for (int k = 0; k <= 3000; ++k) {
        const double f = std::pow(499.0, k / 3000.0);
        const std::complex<double> l = *drivesim::TrueResponse(c, ResponseKind::Loop, f, 10000);
        m.ms = std::max(m.ms, 1 / std::abs(1.0 + l));
        if (k > 0 && (std::abs(previous) >= 1) != (std::abs(l) >= 1)) m.pm = std::min(m.pm, 180 + std::arg(l) * 180 / M_PI);
        if (k > 0 && (previous.imag() >= 0) != (l.imag() >= 0) && l.real() < 0 && std::abs(l) < 1)
            m.gm = std::min(m.gm, -20 * std::log10(std::abs(l)));
        previous = l;
    }
    return m;
}

struct Sweep {
    double from = 1, to = 450;
    int points = 80;
};

class TuneGraph : public test::GraphFolderTest {
protected:
    // The open loop of `open` and the plant of `plant` as their sweeps would record them, with
    // timing files that name `timingPeriod` as the drive's sample period.
    void Measure(const ServoConfig& open, const ServoConfig& plant, Sweep s = {}, double timingPeriod = kSamplePeriod) {
        std::vector<float> f, og, op, pg, pp;
        std::string timing = SweepTimingHeader(timingPeriod);
        for (float hz : SpecifiedGrid(s.from, s.to, s.points)) {
            const InjectionRate rate = InjectionRateFor(hz);
            const auto o = *drivesim::TrueResponse(open, ResponseKind::OpenLoop, hz, rate.samplesPerSecond);
            const auto p = *drivesim::TrueResponse(plant, ResponseKind::Plant, hz, rate.samplesPerSecond);
            f.push_back(hz);
            og.push_back(static_cast<float>(20 * std::log10(std::abs(o))));
            op.push_back(static_cast<float>(std::arg(o) * 180 / M_PI));
            pg.push_back(static_cast<float>(20 * std::log10(std::abs(p))));
            pp.push_back(static_cast<float>(std::arg(p) * 180 / M_PI));
            timing += SweepTimingLine(hz, rate);
        }
        WriteCharacteristic("open_gain.txt", "open_phase.txt", static_cast<int>(f.size()), f, og, op);
        WritePlant(f, pg, pp);
        Write("open_timing.txt", timing);
        Write("plant_timing.txt", timing);
        frequencies_ = f;
        openPhase_ = op;
    }
    void Measure(const ServoConfig& drive, Sweep s = {}) { Measure(drive, drive, s); }

    TuneReport Tune() const { return TuneGraphFolder(graph_, {}); }

    static bool Noted(const TuneReport& r, const std::string& what) {
        for (const std::string& n : r.notes)
            if (n.find(what) != std::string::npos) return true;
        return false;
    }

    std::vector<float> frequencies_, openPhase_;
};

void ExpectTargetsOnTheTrueLoop(const ServoConfig& drive, const TuneReport& r) {
    ASSERT_TRUE(r.HasDesign()) << r.refusal;
    const TrueMargins m = Judge(WithDesign(drive, *r.outcome.design));
    const TuneTargets t;
    EXPECT_GE(m.pm, t.phaseMarginDeg - 1);
    EXPECT_GE(m.gm, t.gainMarginDb - 0.3);
    EXPECT_LE(m.ms, t.maxSensitivity + 0.03);
    // What it claims of its loop is no better than the truth.
    const StabilityMargins& claimed = r.outcome.design->judgement.margins;
    EXPECT_LE(m.ms, claimed.sensitivityPeak->ms + 0.05);
    if (auto pc = claimed.CriticalPhaseCrossover()) {
        EXPECT_GE(m.gm, pc->gainMarginDb - 1.0);
    }
}

TEST_F(TuneGraph, ReadsThePresentGainsFromTheTraces) {
    ServoConfig drive = Drive(350, 0.05, 0.5);
    drive.p = 3;
    drive.i = 0.2;
    drive.d = 40;
    Measure(drive);
    const TuneReport r = Tune();
    EXPECT_NEAR(r.present.p, 3, 0.03);
    EXPECT_NEAR(r.present.i, 0.2, 0.004);
    EXPECT_NEAR(r.present.d, 40, 0.4);
}

TEST_F(TuneGraph, DesignsKeepTheIntegralActionAndHoldTheTargetsBetweenSparsePoints) {
    struct Case {
        const char* what;
        ServoConfig drive;
        Sweep sweep;
    };
    const Case cases[] = {
        // A sharp peak the 30-point grid steps over.
        {"very light load, 30 points", Drive(253, 0.03, 0.1, 20000), {1, 450, 30}},
        {"90 Hz near the crossover", Drive(90, 0.04, 0.6), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Measure(c.drive, Sweep(c.sweep));
        const TuneReport r = Tune();
        ExpectTargetsOnTheTrueLoop(c.drive, r);
        if (!r.HasDesign()) continue;
        // The load disturbance rejected better than with the present gains where the targets allow
        // it, else nearly as well as they allow.
        ASSERT_TRUE(r.tunedFigures && r.tunedFigures->time && r.presentFigures->time);
        const double tuned = r.tunedFigures->time->disturbanceIae, present = r.presentFigures->time->disturbanceIae;
        if (r.outcome.leastIae * kIaeSlack <= present / kIntegralGain) {
            EXPECT_LE(tuned, 1.02 * present / kIntegralGain);
        } else {
            EXPECT_LE(tuned, 1.02 * kIaeSlack * r.outcome.leastIae);
        }
    }
}

TEST_F(TuneGraph, AResonanceAtTheTopOfTheSweepIsNamedWithTheSweepToRun) {
    // The sweep ends in the anti-resonance's dip: the resonance above it is unseen, and a design
    // on it would sing. Refused, with the sweep to run.
    const ServoConfig drive = Drive(350, 0.05, 0.5);
    Measure(drive, Sweep{1, 300, 60});
    const TuneReport r = Tune();
    EXPECT_FALSE(r.HasDesign());
    EXPECT_NE(r.refusal.find("Sweep to 490 Hz"), std::string::npos) << r.refusal;

    // A sweep that reaches the peak at its top: designed on the fitted mechanics, and said so.
    const ServoConfig high = Drive(440, 0.03, 0.6);
    Measure(high, Sweep{1, 450, 80});
    const TuneReport top = Tune();
    EXPECT_TRUE(Noted(top, "top of the sweep")) << top.refusal;
    ExpectTargetsOnTheTrueLoop(high, top);

    // Without the open loop nothing proves the margins, and the output says so.
    std::filesystem::remove(File("open_gain.txt"));
    EXPECT_TRUE(Noted(Tune(), "margins not proven"));
}

TEST_F(TuneGraph, ANonFinitePointIsLeftOutWithItsReason) {
    Measure(Drive(350, 0.05, 0.5));
    std::string gain = Read("open_gain.txt");
    const size_t at = gain.find("\r\n", gain.find("\r\n", gain.find("#---")) + 2 * 20);
    const size_t tab = gain.find('\t', at);
    gain.replace(tab + 1, gain.find("\r\n", tab) - tab - 1, "nan");
    Write("open_gain.txt", gain);
    const TuneReport r = Tune();
    EXPECT_TRUE(Noted(r, "not a finite value"));
    EXPECT_TRUE(r.HasDesign()) << r.refusal;
    EXPECT_TRUE(r.marginsProven);
}

TEST_F(TuneGraph, PointsShowingAResonanceAboveTheSweepAreLeftOut) {
    const ServoConfig drive = Drive(600, 0.03, 0.5);
    Measure(drive, Sweep{1, 490, 80});
    // The sweep cannot reach the resonance; what it folds onto the top points must neither pass
    // for a resonance of its own nor give a design that the unseen resonance would break.
    const TuneReport r = Tune();
    EXPECT_TRUE(!r.HasDesign() || Noted(r, "left out of margins and resonances")) << r.refusal;
    for (const Resonance& res : r.outcome.shape.resonances) EXPECT_FALSE(res.frequency > 250 && res.frequency < 480) << res.frequency;
    if (r.HasDesign()) ExpectTargetsOnTheTrueLoop(drive, r);
}

}  // namespace
}  // namespace kestrin
