/*
 * Chooses the plant tuning designs against: the loop estimate from the graph folder, built with
 * the summed PID and IIR delays, is preferred; otherwise the measured plant is read, and nothing
 * is returned when that is missing too.
 */
#include "app/tune_basis.h"

#include <utility>

#include "design/characteristic_file.h"
#include "measurement/loop_estimate_files.h"

namespace kestrin {

std::optional<DesignBasis> ChooseDesignBasis(const std::filesystem::path& graph, const PidDesignValues& delays,
                                             std::string& why) {
    // `why` holds the estimate's failure reason, which the fallback description below quotes.
    if (const auto e = EstimateGraphFolder(graph, delays.pidDelay + delays.iirDelay, why)) {
        return DesignBasis{JudgeByPlantQuality(DesignPlant(*e, delays.pidDelay, delays.iirDelay), graph),
                           "the mechanics estimate with the drive's holds and delays (from the measured open "
                           "loop, plant and sweep timing); the prediction is the loop gain the drive closes"};
    }
    // Reached only when no estimate could be made.
    auto measured = ReadTunePlant(graph);
    if (!measured) return std::nullopt;
    return DesignBasis{std::move(*measured), "the measured plant " + PlantFiles(graph).gain.string() +
                                                 "; the prediction is the measured open loop, not the loop gain "
                                                 "the drive closes (no loop estimate: " + why + ")"};
}

}  // namespace kestrin
