#include "measurement/tune_graph.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "design/characteristic_file.h"
#include "design/frequency_response.h"
#include "design/resonance.h"
#include "measurement/loop_estimate_files.h"
#include "measurement/sweep_timing.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using Complex = std::complex<double>;

constexpr double kDegrees = 180 / std::numbers::pi;
// Fine-grid points per interval between two trusted measured points.
constexpr int kFineSteps = 8;
// The fine grid goes on above a sweep whose top rises to a resonance, through the fitted model,
// up to here (just below half the controller rate, where the responses mirror).
constexpr double kExtendedTopHz = 0.99 * kControllerNyquistHz;
// The sweep's top rises to a resonance when its last this many trusted points climb, the last
// kMinResonanceHeightDb above the rigid-body line.
constexpr size_t kRisingPoints = 2;
// A controller fit this far off (RMS relative) means filter stages ran beside the PID.
constexpr double kControllerMisfit = 0.1;
// The estimate must follow a motor and load: its trusted points lie within this median relative
// distance of the fitted model, or the inputs do not belong together.
constexpr double kModelMisfit = 0.35;

std::string Format(const char* format, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

Complex FromDbDeg(double db, double deg) { return std::polar(std::pow(10.0, db / 20), deg / kDegrees); }

// Every point of a measured pair of files that holds no finite value, as a note.
void NoteNonFinite(const CharacteristicPaths& files, std::vector<std::string>& notes) {
    const auto c = ReadMeasuredCharacteristic(files);
    if (!c) return;
    for (size_t k = 0; k < c->Points(); ++k) {
        if (std::isfinite(c->frequency[k]) && std::isfinite(c->gainDb[k]) && std::isfinite(c->phaseDeg[k])) continue;
        notes.push_back(Format("point %zu of %s (%g Hz) left out: not a finite value", k + 1, files.gain.c_str(),
                               static_cast<double>(c->frequency[k])));
    }
}

// The distance of each trusted point from the rigid-body line (gain + 40 log10 f - line).
std::vector<std::pair<float, double>> AboveLine(const TunePlant& plant, const RigidBodyLine& line) {
    std::vector<std::pair<float, double>> v;
    for (size_t i = 0; i < plant.Points(); ++i)
        if (plant.Trusted(i)) v.emplace_back(plant.frequency[i], plant.gainDb[i] - line.GainAt(plant.frequency[i]));
    return v;
}

// The sweep's last trusted points climbing against the rigid-body line by kMinResonanceHeightDb or
// more, or its deepest dip below the line among them: a resonance at or above the top. The top's
// frequency and height above the line when so.
std::optional<std::pair<float, double>> RisingTop(const TunePlant& plant) {
    const PlantShape shape = FindResonances(plant);
    if (!shape.line) return std::nullopt;
    const auto v = AboveLine(plant, *shape.line);
    if (v.size() < kRisingPoints + 1) return std::nullopt;
    // An anti-resonance at the top: its resonance lies above it.
    const auto lowest = std::min_element(v.begin(), v.end(), [](auto& a, auto& b) { return a.second < b.second; });
    if (lowest->second <= -kMinResonanceHeightDb && v.end() - lowest <= static_cast<long>(kRisingPoints)) return v.back();
    const size_t first = v.size() - kRisingPoints - 1;
    for (size_t k = first + 1; k < v.size(); ++k)
        if (!(v[k].second > v[k - 1].second)) return std::nullopt;
    if (v.back().second - v[first].second < kMinResonanceHeightDb) return std::nullopt;
    return v.back();
}

// The frequency at which the fitted mechanics resonate (motor against load); 0 for a rigid fit.
double ModelResonanceHz(const TwoMassModel& m) {
    if (m.loadInertia <= 0) return 0;
    return m.antiResonance * std::sqrt(1 + m.loadInertia / m.motorInertia) / (2 * std::numbers::pi);
}

std::string SweepAdvice(const TunePlant& plant, float topHz, double heightDb) {
    const size_t points = plant.Points();
    if (topHz < 480) {
        return Format("the gain leaves the rigid-body line at the top of the sweep (%+.1f dB at %.1f Hz): a resonance "
                      "lies at or above it. Sweep to 490 Hz (trace_openloop(ID, 1, 490, %zu, ...)) to show it",
                      heightDb, topHz, points + points / 4);
    }
    return Format("the gain leaves the rigid-body line at the top of the sweep (%+.1f dB at %.1f Hz): a resonance "
                  "lies at or just above it. Sweep densely around it (for example trace_openloop(ID, %.0f, 490, 40, ...)) "
                  "to confirm its peak",
                  heightDb, topHz, 0.8 * topHz);
}

// The drive's position sample per output as the design sees it (its PID and IIR delays taken out),
// from the fitted model alone.
Complex ModelDesignPlant(const LoopTiming& timing, const TwoMassModel& model, double hz, const PidDesignValues& delays) {
    const auto f = static_cast<float>(hz);
    return ModelPositionPerOutput(timing, hz, model) *
           std::polar(1.0, -(DelayPhase(f, delays.pidDelay) + DelayPhase(f, delays.iirDelay)) / kDegrees);
}

// The plant with fine-grid points between each two neighbouring trusted points: the fitted model
// there, times the model's misfit at the two points interpolated over log frequency (gain in dB,
// phase unwrapped). A sharp peak between two points so stands at the model's frequency and
// height. With `extend`, the fine grid goes on above the top through the model.
TunePlant FineGrid(const TunePlant& plant, const LoopTiming& timing, const TwoMassModel& model,
                   const PidDesignValues& delays, bool extend) {
    TunePlant fine;
    auto add = [&](float hz, float db, float deg, PointTrust t) {
        fine.frequency.push_back(hz);
        fine.gainDb.push_back(db);
        fine.phaseDeg.push_back(deg);
        fine.trust.push_back(t);
    };
    auto misfit = [&](size_t i) {
        return FromDbDeg(plant.gainDb[i], plant.phaseDeg[i]) / ModelDesignPlant(timing, model, plant.frequency[i], delays);
    };
    auto addModel = [&](double hz, double missDb, double missDeg) {
        const Complex h = ModelDesignPlant(timing, model, hz, delays) * FromDbDeg(missDb, missDeg);
        add(static_cast<float>(hz), static_cast<float>(20 * std::log10(std::abs(h))),
            static_cast<float>(std::arg(h) * kDegrees), PointTrust::Interpolated);
    };
    std::optional<size_t> lastTrusted;
    for (size_t i = 0; i < plant.Points(); ++i) {
        const bool between = i > 0 && plant.trust[i] == PointTrust::Trusted && plant.trust[i - 1] == PointTrust::Trusted;
        if (between) {
            const Complex m0 = misfit(i - 1), m1 = misfit(i);
            const double db0 = 20 * std::log10(std::abs(m0)), db1 = 20 * std::log10(std::abs(m1));
            const double deg0 = std::arg(m0) * kDegrees;
            const double deg1 = deg0 + WrapDegrees(std::arg(m1) * kDegrees - deg0);
            const double x0 = std::log(plant.frequency[i - 1]), x1 = std::log(plant.frequency[i]);
            for (int s = 1; s < kFineSteps; ++s) {
                const double u = static_cast<double>(s) / kFineSteps;
                addModel(std::exp(x0 + u * (x1 - x0)), db0 + u * (db1 - db0), deg0 + u * (deg1 - deg0));
            }
        }
        add(plant.frequency[i], plant.gainDb[i], plant.phaseDeg[i], plant.trust[i]);
        if (plant.trust[i] == PointTrust::Trusted) lastTrusted = i;
    }
    if (extend && lastTrusted && *lastTrusted > 0) {
        // Above the top: the model, with the top point's misfit held, on the top interval's spacing.
        const size_t t = *lastTrusted;
        const Complex m = misfit(t);
        const double step = std::pow(plant.frequency[t] / plant.frequency[t - 1], 1.0 / kFineSteps);
        TunePlant above;
        for (double hz = plant.frequency[t] * step; hz < kExtendedTopHz; hz *= step)
            addModel(hz, 20 * std::log10(std::abs(m)), std::arg(m) * kDegrees);
        // Points above the top trusted one that the sweep holds (untrusted, mirrored) stay after them.
        std::vector<size_t> order(fine.Points());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return fine.frequency[a] < fine.frequency[b]; });
        TunePlant sorted;
        for (size_t k : order) {
            sorted.frequency.push_back(fine.frequency[k]);
            sorted.gainDb.push_back(fine.gainDb[k]);
            sorted.phaseDeg.push_back(fine.phaseDeg[k]);
            sorted.trust.push_back(fine.trust[k]);
        }
        return sorted;
    }
    return fine;
}

// Points of the estimate the fitted model cannot stand for: marked, and noted.
void MarkUnsupported(const LoopEstimate& e, TunePlant& plant, std::vector<std::string>& notes) {
    std::vector<float> left;
    for (size_t k = 0; k < e.points.size() && k < plant.Points(); ++k) {
        if (!e.points[k].unsupported || plant.trust[k] == PointTrust::Mirrored) continue;
        plant.trust[k] = PointTrust::Unsupported;
        left.push_back(plant.frequency[k]);
    }
    if (left.empty()) return;
    notes.push_back(Format("%zu estimate point(s) from %.1f to %.1f Hz left out of margins and resonances: the "
                           "sweep folds frequencies above its top onto them which the fitted mechanics do not "
                           "explain (mechanics beyond the sweep, such as a resonance above 500 Hz, may show there)",
                           left.size(), static_cast<double>(left.front()), static_cast<double>(left.back())));
}

// The median relative distance of the trusted estimate points from the fitted model.
double MedianModelMiss(const LoopEstimate& e, const TunePlant& plant) {
    std::vector<double> miss;
    for (size_t k = 0; k < e.points.size() && k < plant.Points(); ++k) {
        if (plant.trust[k] != PointTrust::Trusted) continue;
        miss.push_back(std::abs(1.0 - e.points[k].mechanics / e.model.At(2 * std::numbers::pi * e.points[k].hz)));
    }
    if (miss.empty()) return 0;
    std::nth_element(miss.begin(), miss.begin() + static_cast<long>(miss.size() / 2), miss.end());
    return miss[miss.size() / 2];
}

// The drive's gains during the sweeps, read from the traces; the factory's when they cannot be.
void ReadPresentGains(const LoopEstimate& e, const TunePlant& plant, TuneReport& r) {
    std::vector<bool> use;
    for (size_t k = 0; k < e.points.size() && k < plant.Points(); ++k) use.push_back(plant.trust[k] == PointTrust::Trusted);
    const auto fit = FitController(e, use);
    if (!fit) {
        r.notes.push_back("the drive's gains could not be read from the traces: the factory's P 2, I 0.1, D 32 "
                          "stand for them");
        return;
    }
    r.present.p = fit->p;
    r.present.i = fit->i;
    r.present.d = fit->d;
    if (fit->misfit > kControllerMisfit) {
        r.notes.push_back(Format("the controller in the traces is not a plain PID (misfit %.0f %%): filter stages ran "
                                 "beside it; the present figures leave them out",
                                 100 * fit->misfit));
    }
}

PredictedFigures Predict(const TunePlant& plant, const TuneTargets& targets, const PidDesignValues& values,
                         const std::vector<FilterLine>& stages, const std::optional<ServoTimeModel>& model) {
    PredictedFigures f;
    f.judgement = JudgeLoop(PredictedLoop(plant, values, stages), {values.p, values.i, values.d}, targets);
    if (model) f.time = RunServo(*model, values, stages);
    return f;
}

// The design basis from the loop estimate; false (with `why`) when there is none.
bool FromEstimate(const fs::path& graph, const TuneRequest& request, TuneReport& r, std::string& why) {
    const PidDesignValues& d = r.present;
    const double delay = d.pidDelay + d.iirDelay;
    const auto e = EstimateGraphFolder(graph, delay, why);
    if (!e) return false;
    const auto timing = ReadSweepTiming(graph / SweepTimingFileName(false));
    const LoopTiming loopTiming{timing->samplePeriod, timing->controlPeriod, delay};
    TunePlant measured = JudgeByPlantQuality(DesignPlant(*e, d.pidDelay, d.iirDelay), graph);
    MarkUnsupported(*e, measured, r.notes);
    if (const double miss = MedianModelMiss(*e, measured); miss > kModelMisfit) {
        r.refusal = Format("the estimate follows no motor and load (its points lie %.0f %% from the best fit, median): "
                           "the open loop and the plant were measured under different gains or filters, a phase is "
                           "flipped, or the timing file's sample period is not the drive's; measure both again",
                           100 * miss);
    }
    ReadPresentGains(*e, measured, r);
    const auto rising = RisingTop(measured);
    if (rising) {
        // The fitted mechanics stand for the loop above the top only when the sweep reached their peak.
        const double peak = ModelResonanceHz(e->model);
        if (peak > 0 && peak <= rising->first) {
            r.notes.push_back(SweepAdvice(measured, rising->first, rising->second) +
                              Format("; the fitted mechanics resonate at %.1f Hz, and the design judges the loop "
                                     "above the top on them", peak));
        } else {
            r.refusal = SweepAdvice(measured, rising->first, rising->second) +
                        "; the fitted mechanics do not show the resonance inside the sweep, so the loop above the "
                        "top is unknown";
        }
    }
    r.plant = FineGrid(measured, loopTiming, e->model, d, rising.has_value());
    r.basis = "the mechanics estimate with the drive's holds and delays (from the measured open loop, plant and "
              "sweep timing), on a fine grid through the fitted mechanics; the prediction is the loop gain the "
              "drive closes";
    r.marginsProven = true;
    r.timeModel = ServoTimeModel{e->model, loopTiming, request.currentLimit};
    return true;
}

bool FromMeasuredPlant(const fs::path& graph, const std::string& noEstimate, TuneReport& r) {
    auto measured = ReadTunePlant(graph);
    if (!measured || measured->Points() == 0) {
        const CharacteristicPaths files = PlantFiles(graph);
        r.refusal = "no measured plant in " + files.gain.string() + " and " + files.phase.string();
        r.missingInput = true;
        return false;
    }
    r.plant = std::move(*measured);
    r.basis = "the measured plant " + PlantFiles(graph).gain.string() +
              "; the prediction is the measured open loop, not the loop gain the drive closes (no loop estimate: " +
              noEstimate + ")";
    r.notes.push_back("margins not proven: without a loop estimate they are judged on the measured points alone, "
                      "not on the loop gain the drive closes, nor between the points; measure the open loop and "
                      "the plant on one grid to prove them");
    if (const auto rising = RisingTop(r.plant)) {
        r.refusal = SweepAdvice(r.plant, rising->first, rising->second) +
                    "; without a loop estimate the loop above the top is unknown";
    }
    return true;
}

}  // namespace

TuneReport TuneGraphFolder(const fs::path& graph, const TuneRequest& request) {
    TuneReport r;
    NoteNonFinite(OpenLoopFiles(graph), r.notes);
    NoteNonFinite(PlantFiles(graph), r.notes);
    std::string noEstimate;
    if (!FromEstimate(graph, request, r, noEstimate) && !FromMeasuredPlant(graph, noEstimate, r)) return r;
    if (!r.refusal.empty()) return r;
    if (r.timeModel) {
        const ServoTimeModel& model = *r.timeModel;
        const std::optional<StepMetrics> presentStep = StepRun(model, r.present, {});
        const TimeJudge judge{[&](const PidDesignValues& v, const std::vector<FilterLine>& stages) {
                                  return DisturbanceIae(model, v, stages);
                              },
                              [&](const PidDesignValues& v, const std::vector<FilterLine>& stages) {
                                  const auto step = StepRun(model, v, stages);
                                  return step && StepAsGood(*step, presentStep);
                              }};
        r.outcome = AutoTune(r.plant, request.targets, r.present, &judge);
    } else {
        r.outcome = AutoTune(r.plant, request.targets, r.present);
    }
    r.presentFigures = Predict(r.plant, request.targets, r.present, {}, r.timeModel);
    if (!r.outcome.design) {
        r.refusal = r.outcome.failure;
        return r;
    }
    r.tunedFigures = Predict(r.plant, request.targets, r.outcome.design->values, r.outcome.design->stages, r.timeModel);
    return r;
}

}  // namespace kestrin
