#include "design/auto_tune.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "design/frequency_response.h"

namespace kestrin {
namespace {

// A plant needs this many trusted points, and this share of them on its rigid-body line, for a
// crossover to be placed on it.
constexpr size_t kMinTrustedPoints = 8;
constexpr double kMinOnLineShare = 0.25;
// The coarse crossover grid steps by this factor; bisection then narrows a step this many times.
constexpr double kCoarseStep = 1.25;
constexpr int kBisections = 5;
// A candidate stage must raise the crossover by this factor to be kept (or, within it, save a stage).
constexpr double kBetter = 1.005;
// The dialog's upper limit of P, I and D.
constexpr double kMaxGain = 1e6;
// A notch for each of the tallest resonances; the last slot stays for a low-pass.
constexpr size_t kMaxNotches = kFilterSlots - 1;
// Notch widths (Zn2) and depths; the search starts from the width and depth of kFirstNotch.
constexpr double kNotchWidths[] = {0.1, 0.2, 0.4};
constexpr double kNotchDepthsDb[] = {3, 6, 10, 16};
constexpr size_t kFirstNotch = 1 + std::size(kNotchDepthsDb) + 1;
// The integral gain of a shape is reached by adjusting its corner this many times.
constexpr int kIntegralSteps = 4;
// Low-pass cut-offs as multiples of the crossover, and dampings.
constexpr double kLowPassRatios[] = {2, 3, 5};
constexpr double kLowPassDampings[] = {0.4, 0.7};
constexpr double kMaxLowPassHz = 0.9 * kControllerNyquistHz;
// The design's numbers are rounded as the parameter file writes them ("%g"), then checked in the
// dialog's arithmetic; a design that misses there by a hair steps its gains down this way.
constexpr double kBackOff = 0.99;
constexpr int kMaxBackOffs = 20;
// More gain tried on the final design to tell which constraints bind.
constexpr double kProbeGain = 1.03;

// The crossings of ±180° above 0 dB a stable servo loop has: its integrators (the plant's two and
// the PID's) start the phase near -270°, and it rises through -180° once, still above 0 dB. A loop
// first seen above -180° has passed that crossing already.
size_t IntegratorCrossings(const LoopCurve& loop) {
    const double start = WrapDegrees(loop.phaseDeg.front() + 180.0) - 180.0;  // into (-360, 0]
    return start < -180.0 ? 1 : 0;
}

size_t CrossingsAboveZeroDb(const StabilityMargins& m) {
    return static_cast<size_t>(std::count_if(m.phaseCrossovers.begin(), m.phaseCrossovers.end(),
                                             [](const PhaseCrossover& c) { return c.gainMarginDb <= 0; }));
}

double Relative(double excess, double target) { return excess / std::max(std::abs(target), 1e-9); }

bool BeyondGainRange(const PidGains& g) { return !(g.p <= kMaxGain && g.i <= kMaxGain && g.d <= kMaxGain); }

PidGains Scaled(const PidGains& g, double factor) { return {g.p * factor, g.i * factor, g.d * factor}; }

double SixDigits(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return std::strtod(text, nullptr);
}

FilterLine Rounded(FilterLine s) {
    s.omega = SixDigits(s.omega);
    s.zn1 = SixDigits(s.zn1);
    s.zn2 = SixDigits(s.zn2);
    return s;
}

std::vector<size_t> TrustedIndices(const TunePlant& plant) {
    std::vector<size_t> k;
    for (size_t i = 0; i < plant.Points(); ++i)
        if (plant.Trusted(i)) k.push_back(i);
    return k;
}

// The tallest resonances, at most kMaxNotches, in frequency order.
std::vector<Resonance> NotchTargets(std::vector<Resonance> resonances) {
    std::stable_sort(resonances.begin(), resonances.end(), [](auto& a, auto& b) { return a.heightDb > b.heightDb; });
    if (resonances.size() > kMaxNotches) resonances.resize(kMaxNotches);
    std::stable_sort(resonances.begin(), resonances.end(), [](auto& a, auto& b) { return a.frequency < b.frequency; });
    return resonances;
}

// A PID and the loop it gives with one set of stages.
struct Candidate {
    PidGains gains;
    LoopJudgement judgement;
    double Crossover() const { return judgement.crossoverHz; }
};

// The PID search for one set of stages at a time; counts the loops it judges and remembers the
// one that came closest to the targets.
class PidSearch {
public:
    PidSearch(const TunePlant& plant, const TuneTargets& targets, const PidDesignValues& delays, const TimeJudge* time)
        : loop_(plant, delays.pidDelay, delays.iirDelay), targets_(targets), delays_(delays), time_(time) {}

    long Evaluations() const { return evaluations_; }
    const std::optional<Candidate>& Closest() const { return closest_; }
    // The integral gain every candidate has from now on; 0: the least integral corner.
    void SetIntegral(double integral) { integral_ = integral; }
    // With a time judge: the largest disturbance IAE a candidate may leave from now on.
    void SetIaeGoal(double goal) { iaeGoal_ = goal; }
    // Whether candidates must also step as well as the present gains.
    void JudgeSteps(bool judge) { judgeSteps_ = judge; }

    // The least disturbance IAE meeting the targets with these stages, on the coarse crossover
    // grid and the shapes' grid (time judge only); infinite when nothing meets them.
    double LeastIae(const std::vector<FilterLine>& stages) {
        SetStages(stages);
        double least = INFINITY;
        for (double fc = Top(); fc >= loop_.Frequency().front(); fc /= kCoarseStep) {
            for (double rd : kDerivativeRatios) {
                for (double ri : kIntegralRatios) {
                    const Candidate c = Judge(GainsForCrossover(loop_, fc, rd, ri));
                    if (c.judgement.Meets()) least = std::min(least, Iae(c.gains));
                }
            }
        }
        return least;
    }

    // The largest integral gain meeting the targets with these stages, on the coarse crossover
    // grid and the shapes' grid; 0 when none does.
    double MostIntegral(const std::vector<FilterLine>& stages) {
        SetStages(stages);
        double most = 0;
        for (double fc = Top(); fc >= loop_.Frequency().front(); fc /= kCoarseStep) {
            for (double rd : kDerivativeRatios) {
                for (double ri : kIntegralRatios) {
                    const Candidate c = Judge(GainsForCrossover(loop_, fc, rd, ri));
                    if (c.judgement.Meets()) most = std::max(most, c.gains.i);
                }
            }
        }
        return most;
    }
    double Top() const { return loop_.Frequency().back(); }

    // The highest crossover these stages allow. Without a floor the coarse grid is walked down
    // from the top of the range; with one, only crossovers above it count, and a candidate that
    // misses the targets just above the floor is taken to miss them higher up too.
    std::optional<Candidate> Best(const std::vector<FilterLine>& stages, double floorHz) {
        SetStages(stages);
        return floorHz > 0 ? Above(floorHz) : Highest();
    }

private:
    std::optional<Candidate> Highest() {
        const double bottom = loop_.Frequency().front();
        for (double fc = Top(); fc >= bottom; fc /= kCoarseStep) {
            if (auto found = BestAt(fc)) return Narrowed(*found, fc, std::min(fc * kCoarseStep, Top()));
        }
        return std::nullopt;
    }

    std::optional<Candidate> Above(double floorHz) {
        double fc = std::min(floorHz, Top());
        std::optional<Candidate> found = BestAt(fc);
        if (!found) return std::nullopt;
        for (double next = fc * kCoarseStep; next < Top(); fc = next, next *= kCoarseStep) {
            auto higher = BestAt(next);
            if (!higher) return Narrowed(*found, fc, next);
            found = std::move(higher);
        }
        return Narrowed(*found, fc, Top());
    }

    // Bisects between a crossover that meets the targets and one above it that does not.
    Candidate Narrowed(Candidate found, double low, double high) {
        for (int k = 0; k < kBisections && high > low; ++k) {
            const double mid = std::sqrt(low * high);
            if (auto better = BestAt(mid)) {
                found = *better;
                low = mid;
            } else {
                high = mid;
            }
        }
        return found;
    }

    void SetStages(const std::vector<FilterLine>& stages) {
        stages_ = stages;
        loop_.SetStages(MakeFilterSet(stages, loop_.Frequency()));
    }

    double Iae(const PidGains& g) {
        PidDesignValues v = delays_;
        v.p = g.p;
        v.i = g.i;
        v.d = g.d;
        ++timeRuns_;
        return time_->disturbance(v, stages_);
    }

    bool StepAcceptable(const PidGains& g) {
        if (!judgeSteps_) return true;
        PidDesignValues v = delays_;
        v.p = g.p;
        v.i = g.i;
        v.d = g.d;
        return !time_->stepAcceptable || time_->stepAcceptable(v, stages_);
    }

    // Of the shapes that meet the targets at this crossover and leave at most the disturbance IAE
    // allowed, with a step as good as the present one: the least IAE.
    std::optional<Candidate> BestInTime(double fc) {
        std::optional<Candidate> best;
        double bestIae = INFINITY;
        for (double rd : kDerivativeRatios) {
            for (double ri : kIntegralRatios) {
                Candidate c = Judge(GainsForCrossover(loop_, fc, rd, ri));
                if (!c.judgement.Meets()) continue;
                const double iae = Iae(c.gains);
                if (!(iae <= iaeGoal_) || iae >= bestIae || !StepAcceptable(c.gains)) continue;
                best = std::move(c);
                bestIae = iae;
            }
        }
        return best;
    }

    // Of the derivative corners that meet the targets at this crossover with the integral action
    // asked for: the lowest sensitivity peak.
    std::optional<Candidate> BestAt(double fc) {
        if (time_) return BestInTime(fc);
        std::optional<Candidate> best;
        for (double rd : kDerivativeRatios) {
            const PidGains g = integral_ > 0 ? GainsForIntegral(loop_, fc, rd, integral_)
                                             : GainsForCrossover(loop_, fc, rd, kMinIntegralRatio);
            Candidate c = Judge(g);
            if (!c.judgement.Meets()) continue;
            if (!best || c.judgement.margins.sensitivityPeak->ms < best->judgement.margins.sensitivityPeak->ms)
                best = std::move(c);
        }
        return best;
    }

    Candidate Judge(const PidGains& gains) {
        ++evaluations_;
        loop_.Evaluate(gains, curve_);
        Candidate c{gains, JudgeLoop(curve_, gains, targets_)};
        if (!closest_ || c.judgement.shortfall < closest_->judgement.shortfall) closest_ = c;
        return c;
    }

    TuneLoop loop_;
    TuneTargets targets_;
    LoopCurve curve_;
    PidDesignValues delays_;
    const TimeJudge* time_;
    std::vector<FilterLine> stages_;
    double integral_ = 0;
    double iaeGoal_ = INFINITY;
    bool judgeSteps_ = true;
    long timeRuns_ = 0;
    long evaluations_ = 0;
    std::optional<Candidate> closest_;
};

// The stages chosen so far: one candidate per resonance and the low-pass.
struct StageChoice {
    std::vector<std::vector<std::optional<FilterLine>>> notchOptions;
    std::vector<size_t> notch;  // index into each resonance's options
    std::optional<FilterLine> lowPass;

    std::vector<FilterLine> Stages() const {
        std::vector<FilterLine> s;
        for (size_t r = 0; r < notch.size(); ++r)
            if (const auto& n = notchOptions[r][notch[r]]) s.push_back(*n);
        if (lowPass) s.push_back(*lowPass);
        return s;
    }
};

class StageSearch {
public:
    StageSearch(PidSearch& pid, const std::vector<Resonance>& resonances) : pid_(pid) {
        for (const Resonance& r : resonances) {
            choice_.notchOptions.push_back(NotchCandidates(r));
            choice_.notch.push_back(kFirstNotch);
        }
    }

    // Coordinate descent: every candidate of every stage in turn, until a pass changes nothing.
    std::optional<Candidate> Run() {
        best_ = pid_.Best(choice_.Stages(), 0);
        if (!best_) {
            // No crossover with the first stages: try without any before the other candidates.
            StageChoice bare = choice_;
            for (size_t& n : bare.notch) n = 0;
            Try(bare);
        }
        for (int pass = 0; pass < 2; ++pass) {
            bool changed = false;
            for (size_t r = 0; r < choice_.notch.size(); ++r) {
                for (size_t o = 0; o < choice_.notchOptions[r].size(); ++o) {
                    StageChoice trial = choice_;
                    trial.notch[r] = o;
                    if (o != choice_.notch[r]) changed |= Try(trial);
                }
            }
            const double fc = best_ ? best_->Crossover() : pid_.Top() / 4;
            for (const auto& lowPass : LowPassCandidates(fc)) {
                StageChoice trial = choice_;
                trial.lowPass = lowPass;
                changed |= Try(trial);
            }
            if (!changed) break;
        }
        return best_;
    }

    std::vector<FilterLine> Stages() const { return choice_.Stages(); }

private:
    bool Try(const StageChoice& trial) {
        const std::vector<FilterLine> stages = trial.Stages();
        const double floor = best_ ? best_->Crossover() / kBetter : 0;
        auto found = pid_.Best(stages, floor);
        if (!found || !Improves(*found, stages.size())) return false;
        best_ = found;
        choice_ = trial;
        return true;
    }

    bool Improves(const Candidate& c, size_t stageCount) const {
        if (!best_) return true;
        const double old = best_->Crossover();
        if (c.Crossover() > old * kBetter) return true;
        return c.Crossover() >= old / kBetter && stageCount < Stages().size();
    }

    PidSearch& pid_;
    StageChoice choice_;
    std::optional<Candidate> best_;
};

std::string LimitList(const std::vector<TuneLimit>& limits) {
    std::string text;
    for (TuneLimit l : limits) text += (text.empty() ? "" : ", ") + std::string(TuneLimitName(l));
    return text;
}

std::string Describe(const char* format, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

std::optional<std::string> PlantProblem(const TunePlant& plant, const PlantShape& shape) {
    const size_t trusted = plant.Count(PointTrust::Trusted);
    if (trusted < kMinTrustedPoints)
        return Describe("no clear crossover: only %zu trusted plant point(s), at least %zu needed", trusted,
                        kMinTrustedPoints);
    const RigidBodyLine& line = *shape.line;
    if (line.pointsOnLine < kMinOnLineShare * static_cast<double>(line.trustedPoints))
        return Describe("no clear crossover: only %zu of %zu trusted plant points lie on a rigid-body line "
                        "(-40 dB per decade); the gain does not fall like a moving mass",
                        line.pointsOnLine, line.trustedPoints);
    return std::nullopt;
}

std::string Unreachable(const TuneTargets& t, const std::optional<Candidate>& closest) {
    std::string text = Describe("the targets cannot be met (phase margin >= %g deg, gain margin >= %g dB, Ms <= %g)",
                                t.phaseMarginDeg, t.gainMarginDb, t.maxSensitivity);
    if (!closest) return text;
    const LoopJudgement& j = closest->judgement;
    text += Describe("; the closest design found, crossover %.2f Hz, misses: %s", j.crossoverHz,
                     LimitList(j.violated).c_str());
    return text;
}

// The design's values: the delays it was designed with and its gains rounded as the file keeps them.
PidDesignValues RoundedValues(const PidDesignValues& delays, const PidGains& g) {
    PidDesignValues v = delays;
    v.p = SixDigits(g.p);
    v.i = SixDigits(g.i);
    v.d = SixDigits(g.d);
    return v;
}

PidGains GainsOf(const PidDesignValues& v) { return {v.p, v.i, v.d}; }

}  // namespace

const char* TuneLimitName(TuneLimit limit) {
    switch (limit) {
        case TuneLimit::NoCrossover: return "no gain crossover in the trusted range";
        case TuneLimit::PhaseMargin: return "phase margin";
        case TuneLimit::GainMargin: return "gain margin";
        case TuneLimit::LowGainMargin: return "gain margin below the crossover (conditional stability)";
        case TuneLimit::ExtraCrossing: return "phase crossings above 0 dB beyond the integrators' one";
        case TuneLimit::Sensitivity: return "sensitivity peak Ms";
        case TuneLimit::MeasuredRange: return "measured range (loop gain at its top not gain-margin below 0 dB)";
        case TuneLimit::GainRange: return "the dialog's range of P, I, D";
    }
    return "";
}

LoopJudgement JudgeLoop(const LoopCurve& loop, const PidGains& gains, const TuneTargets& t) {
    LoopJudgement j;
    j.margins = ComputeStabilityMargins(loop.frequency, loop.gainDb, loop.phaseDeg);
    auto violate = [&](TuneLimit limit, double shortfall) {
        j.violated.push_back(limit);
        j.shortfall += shortfall;
    };
    const StabilityMargins& m = j.margins;
    if (BeyondGainRange(gains)) violate(TuneLimit::GainRange, Relative(std::max({gains.p, gains.i, gains.d}), kMaxGain));
    if (m.points == 0 || m.gainCrossovers.empty()) {
        violate(TuneLimit::NoCrossover, 1);
        return j;
    }
    j.crossoverHz = m.gainCrossovers.front().frequency;
    const double pm = m.CriticalGainCrossover()->phaseMarginDeg;
    if (pm < t.phaseMarginDeg) violate(TuneLimit::PhaseMargin, Relative(t.phaseMarginDeg - pm, t.phaseMarginDeg));
    if (auto pc = m.CriticalPhaseCrossover(); pc && pc->gainMarginDb < t.gainMarginDb)
        violate(TuneLimit::GainMargin, Relative(t.gainMarginDb - pc->gainMarginDb, t.gainMarginDb));
    if (auto cc = m.ConditionalPhaseCrossover(); cc && -cc->gainMarginDb < t.gainMarginDb)
        violate(TuneLimit::LowGainMargin, Relative(t.gainMarginDb + cc->gainMarginDb, t.gainMarginDb));
    const size_t expected = IntegratorCrossings(loop), crossings = CrossingsAboveZeroDb(m);
    if (crossings != expected) violate(TuneLimit::ExtraCrossing, 1.0 + std::abs(double(crossings) - double(expected)));
    const double ms = m.sensitivityPeak->ms;
    if (ms > t.maxSensitivity) violate(TuneLimit::Sensitivity, Relative(ms - t.maxSensitivity, t.maxSensitivity));
    const double top = loop.gainDb.back();
    if (top > -t.gainMarginDb) violate(TuneLimit::MeasuredRange, Relative(top + t.gainMarginDb, t.gainMarginDb));
    return j;
}

PidGains GainsForCrossover(const TuneLoop& loop, double fc, double rd, double ri) {
    const double twoPiT = kTwoPiForResponse * kDesignPeriod;
    const PidGains shape{1.0, twoPiT * ri * fc, 1.0 / (twoPiT * rd * fc)};
    return Scaled(shape, 1.0 / loop.MagnitudeAt(fc, shape));
}

std::vector<std::optional<FilterLine>> NotchCandidates(const Resonance& r) {
    std::vector<std::optional<FilterLine>> options{std::nullopt};
    for (double zn2 : kNotchWidths) {
        for (double depth : kNotchDepthsDb)
            options.push_back(FilterLine{FilterType::Notch, r.frequency, zn2 * std::pow(10.0, -depth / 20), zn2});
    }
    return options;
}

PidGains GainsForIntegral(const TuneLoop& loop, double fc, double rd, double integral) {
    const double perCorner = kTwoPiForResponse * kDesignPeriod * fc;  // I / P per unit of ri
    double ri = kMinIntegralRatio;
    PidGains g = GainsForCrossover(loop, fc, rd, ri);
    for (int k = 0; k < kIntegralSteps && g.i < integral; ++k) {
        ri = std::max(ri, integral / (g.p * perCorner));
        g = GainsForCrossover(loop, fc, rd, ri);
    }
    return g;
}

std::vector<std::optional<FilterLine>> LowPassCandidates(double crossoverHz) {
    std::vector<std::optional<FilterLine>> options{std::nullopt};
    for (double ratio : kLowPassRatios) {
        const double hz = ratio * crossoverHz;
        if (hz > kMaxLowPassHz) continue;
        for (double zn : kLowPassDampings) options.push_back(FilterLine{FilterType::LowPass, hz, zn, 0});
    }
    return options;
}

FilterSet MakeFilterSet(const std::vector<FilterLine>& stages, std::span<const float> grid) {
    FilterSet set;
    const int count = static_cast<int>(std::min<size_t>(stages.size(), kFilterSlots));
    for (int k = 0; k < count; ++k) {
        const FilterLine& s = stages[static_cast<size_t>(k)];
        set.SetStage(k, true, s.type, s.omega, s.zn1, s.zn2, grid);
    }
    set.SetCount(count);
    return set;
}

LoopCurve PredictedLoop(const TunePlant& plant, const PidDesignValues& values, const std::vector<FilterLine>& stages) {
    FilterGrid grid;
    grid.Refill(plant.frequency);
    MakeFilterSet(stages, grid.frequency).Sum(grid);
    PidDesignValues v = values;
    v.specifiedGrid = false;
    v.drawPredicted = true;
    DesignCurves curves;
    ComputeDesignCurves(v, {plant.frequency, plant.gainDb, plant.phaseDeg}, &grid, curves);
    LoopCurve loop;
    for (size_t k : TrustedIndices(plant)) {
        loop.frequency.push_back(plant.frequency[k]);
        loop.gainDb.push_back(curves.gain[0][k]);
        loop.phaseDeg.push_back(curves.phase[0][k]);
    }
    return loop;
}

// The integral action every design keeps: a little more than the present gains' where the
// targets allow it, else the most they allow.
double IntegralFloor(double present, double most) {
    return present > 0 ? std::min(kIntegralGain * present, most) : kIntegralShareOfMost * most;
}

// The disturbance IAE every design may leave: the present gains' less a little where the targets
// allow it, else near the least they allow.
double IaeGoal(double present, double least) {
    const double better = present / kIntegralGain;
    return std::isfinite(present) && better >= kIaeSlack * least ? better : kIaeSlack * least;
}

TuneOutcome AutoTune(const TunePlant& plant, const TuneTargets& targets, const PidDesignValues& delays,
                     const TimeJudge* time) {
    TuneOutcome out;
    out.shape = FindResonances(plant);
    if (auto problem = PlantProblem(plant, out.shape)) {
        out.failure = *problem;
        return out;
    }
    PidSearch pid(plant, targets, delays, time);
    const std::vector<Resonance> notched = NotchTargets(out.shape.resonances);
    StageChoice first;
    for (const Resonance& r : notched) {
        first.notchOptions.push_back(NotchCandidates(r));
        first.notch.push_back(kFirstNotch);
    }
    if (time) {
        out.presentIae = time->disturbance(delays, {});
        out.leastIae = std::min(pid.LeastIae(first.Stages()), pid.LeastIae({}));
        out.iaeGoal = IaeGoal(out.presentIae, out.leastIae);
        pid.SetIaeGoal(out.iaeGoal);
    } else {
        out.mostIntegral = std::max(pid.MostIntegral(first.Stages()), pid.MostIntegral({}));
        out.integralFloor = IntegralFloor(delays.i, out.mostIntegral);
        pid.SetIntegral(out.integralFloor);
    }
    std::optional<StageSearch> stageSearch(std::in_place, pid, notched);
    std::optional<Candidate> best = stageSearch->Run();
    if (!best && time && time->stepAcceptable && std::isfinite(out.presentIae) && kIaeCeiling * out.presentIae > out.iaeGoal) {
        // No design steps as well as the present gains within the goal: give away disturbance
        // rejection, up to kIaeCeiling times the present gains', before the step.
        pid.SetIaeGoal(kIaeCeiling * out.presentIae);
        stageSearch.emplace(pid, notched);
        best = stageSearch->Run();
        if (best) out.iaeGoal = kIaeCeiling * out.presentIae;
    }
    if (!best && time && time->stepAcceptable) {
        // No design steps as well as the present gains: the best that meets the rest.
        pid.SetIaeGoal(out.iaeGoal);
        pid.JudgeSteps(false);
        stageSearch.emplace(pid, notched);
        best = stageSearch->Run();
        out.stepGivenUp = best.has_value();
    }
    out.evaluations = pid.Evaluations();
    if (!best) {
        out.failure = Unreachable(targets, pid.Closest());
        return out;
    }

    TunedDesign d;
    for (const FilterLine& s : stageSearch->Stages()) d.stages.push_back(Rounded(s));
    PidGains gains = best->gains;
    for (int k = 0; k <= kMaxBackOffs; ++k, gains = Scaled(gains, kBackOff)) {
        d.values = RoundedValues(delays, gains);
        d.judgement = JudgeLoop(PredictedLoop(plant, d.values, d.stages), GainsOf(d.values), targets);
        if (d.judgement.Meets()) break;
    }
    if (!d.judgement.Meets()) {
        out.failure = "the design found does not hold its targets in the drive's arithmetic: " +
                      LimitList(d.judgement.violated);
        return out;
    }
    const PidGains more = Scaled(GainsOf(d.values), kProbeGain);
    d.binding = JudgeLoop(PredictedLoop(plant, RoundedValues(delays, more), d.stages), more, targets).violated;
    out.design = std::move(d);
    return out;
}

}  // namespace kestrin
