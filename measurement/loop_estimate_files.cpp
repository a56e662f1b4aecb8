/*
 * Reads a graph folder's open-loop and plant traces with the timing each sweep recorded, pairs the
 * frequencies both measured, runs EstimateLoop on the pairs and turns the estimate back into
 * characteristic curves. The plant is read only after the open loop succeeded, and both sample
 * periods must agree before anything is estimated. ToCharacteristic converts any complex member of
 * the estimated points into gain and phase curves. WriteLoopEstimate writes those curves beside
 * the traces, and DesignPlant returns one with the design's delays taken out.
 */
#include "measurement/loop_estimate_files.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <tuple>

#include "base/result_file.h"
#include "design/frequency_response.h"
#include "measurement/sweep_timing.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// Degrees per radian: radians are multiplied by it, degrees divided by it.
constexpr double kDegrees = 180 / std::numbers::pi;

std::complex<double> FromDbAndDegrees(double db, double degrees) {
    // Example: 20 dB and 90° give magnitude 10 at π/2, that is 10j.
    return std::polar(std::pow(10.0, db / 20), degrees / kDegrees);
}

// The sweeps list the same effective frequencies, printed with six decimals.
bool SameFrequency(double a, double b) { return std::abs(a - b) <= 1e-6 * std::max(1.0, a); }

// One sweep: its measured points and the timing file recorded beside them.
struct Trace {
    Characteristic points;
    SweepTiming timing;
};

// On failure `why` names the first missing piece, the gain and phase pair or the timing file.
std::optional<Trace> ReadTrace(const fs::path& graph, bool plant, std::string& why) {
    const CharacteristicPaths files = plant ? PlantFiles(graph) : OpenLoopFiles(graph);
    auto points = ReadMeasuredCharacteristic(files);
    if (!points) {
        why = "no " + files.gain.string() + " and " + files.phase.string();
        return std::nullopt;
    }
    const fs::path timingFile = graph / SweepTimingFileName(plant);
    auto timing = ReadSweepTiming(timingFile);
    if (!timing) {
        why = "no sample period in " + timingFile.string() + " (measure again to record it)";
        return std::nullopt;
    }
    return Trace{std::move(*points), std::move(*timing)};
}

// Linear search under the same tolerance as frequencies; nothing when the sweep's timing lists no
// such frequency.
std::optional<double> InjectionRateAt(const SweepTiming& timing, double hz) {
    for (const SweepTiming::Point& p : timing.points)
        if (SameFrequency(p.hz, hz)) return p.injectionRate;
    return std::nullopt;
}

// The frequencies both traces measured, with the open loop's injection rate.
std::vector<MeasuredPair> PairPoints(const Trace& open, const Trace& plant) {
    std::vector<MeasuredPair> pairs;
    for (size_t i = 0; i < open.points.Points(); ++i) {
        const double hz = open.points.frequency[i];
        const auto rate = InjectionRateAt(open.timing, hz);
        // An open-loop point whose injection rate is not recorded skips the plant search and is
        // left out.
        for (size_t k = 0; rate && k < plant.points.Points(); ++k) {
            if (!SameFrequency(plant.points.frequency[k], hz)) continue;
            // A point without finite values in either trace is left out of the estimate: one such
            // point would spoil the fit every other point is solved with.
            const bool finite = std::isfinite(open.points.gainDb[i]) && std::isfinite(open.points.phaseDeg[i]) &&
                                std::isfinite(plant.points.gainDb[k]) && std::isfinite(plant.points.phaseDeg[k]);
            // Only the first plant point at this frequency is considered; a non-finite one drops
            // the pair without searching further.
            if (!finite) break;
            pairs.push_back({hz, *rate, FromDbAndDegrees(open.points.gainDb[i], open.points.phaseDeg[i]),
                             FromDbAndDegrees(plant.points.gainDb[k], plant.points.phaseDeg[k])});
            break;
        }
    }
    return pairs;
}

// The curve of one quantity of every point, each point's value times `factor` of its frequency.
template <class Factor>
Characteristic ToCharacteristic(const LoopEstimate& e, std::complex<double> EstimatedPoint::*which, Factor factor) {
    Characteristic c;
    for (const EstimatedPoint& p : e.points) {
        const auto hz = static_cast<float>(p.hz);
        const std::complex<double> h = p.*which * factor(hz);
        c.frequency.push_back(hz);
        // A zero value gives a gain of minus infinity dB.
        c.gainDb.push_back(static_cast<float>(20 * std::log10(std::abs(h))));
        c.phaseDeg.push_back(static_cast<float>(std::arg(h) * kDegrees));
    }
    // resoCount is the number of points written.
    c.resoCount = static_cast<int>(c.Points());
    return c;
}

bool WritePair(const CharacteristicPaths& files, std::string_view label, const Characteristic& c,
               std::vector<fs::path>& written, std::string& why) {
    // Gain is written before phase, and the first failure stops. A failed phase file therefore
    // leaves the gain file written and listed in `written`.
    for (const auto& [path, quantity, values] :
         {std::tuple{files.gain, "Gain", &c.gainDb}, std::tuple{files.phase, "Phase", &c.phaseDeg}}) {
        std::string failure;
        if (!WriteResultFile(path, FormatCharacteristicFile(label, quantity, c.frequency, *values), &failure)) {
            why = "cannot write " + failure;
            return false;
        }
        written.push_back(path);
    }
    return true;
}

}  // namespace

CharacteristicPaths LoopEstimateFiles(const fs::path& graph) { return {graph / "loop_gain.txt", graph / "loop_phase.txt"}; }
CharacteristicPaths MechanicsEstimateFiles(const fs::path& graph) {
    return {graph / "mech_gain.txt", graph / "mech_phase.txt"};
}

std::optional<LoopEstimate> EstimateGraphFolder(const fs::path& graph, double outputDelay, std::string& why) {
    const auto open = ReadTrace(graph, false, why);
    // The plant is read only when the open loop was, so `why` keeps the first failure.
    const auto plant = open ? ReadTrace(graph, true, why) : std::nullopt;
    if (!plant) return std::nullopt;
    // Sample periods are compared with the same relative tolerance as frequencies.
    if (!SameFrequency(open->timing.samplePeriod, plant->timing.samplePeriod)) {
        why = "the open loop and the plant were measured at different sample periods";
        return std::nullopt;
    }
    // The controller period is taken from the open-loop sweep alone.
    const LoopTiming timing{open->timing.samplePeriod, open->timing.controlPeriod, outputDelay};
    return EstimateLoop(timing, PairPoints(*open, *plant), &why);
}

Characteristic DesignPlant(const LoopEstimate& estimate, double pidDelay, double iirDelay) {
    return ToCharacteristic(estimate, &EstimatedPoint::positionPerOutput, [&](float hz) {
        // Each point is multiplied by a unit phasor whose angle is minus the two DelayPhase
        // values, converted from degrees. The gain stays as it is.
        return std::polar(1.0, -(DelayPhase(hz, pidDelay) + DelayPhase(hz, iirDelay)) / kDegrees);
    });
}

std::optional<WrittenEstimate> WriteLoopEstimate(const fs::path& graph, double outputDelay, std::string& why) {
    const auto estimate = EstimateGraphFolder(graph, outputDelay, why);
    if (!estimate) return std::nullopt;
    // Loop and mechanics are written exactly as estimated.
    const auto unchanged = [](float) { return 1.0; };
    WrittenEstimate w{ToCharacteristic(*estimate, &EstimatedPoint::loop, unchanged),
                      ToCharacteristic(*estimate, &EstimatedPoint::mechanics, unchanged), {}};
    // The mechanics files are written only after both loop files went through. On any failure
    // nothing is returned, though files already written stay on disk.
    if (!WritePair(LoopEstimateFiles(graph), "#Loop", w.loop, w.files, why) ||
        !WritePair(MechanicsEstimateFiles(graph), "#Mechanics", w.mechanics, w.files, why)) {
        return std::nullopt;
    }
    return w;
}

}  // namespace kestrin
