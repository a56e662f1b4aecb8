/*
 * Builds the context's parts and wires them together. The clock is scaled and follows simulated
 * drive time, missing devices go to the run report, and each interpreter made here posts its lines
 * to the channel and uses the context's word data.
 */
#include "app/app_context.h"

#include "app/simulated_drives.h"
#include "interpreter/interpreter.h"
#include "veldrix/veldrix.h"

namespace kestrin {

AppContext::AppContext(const std::filesystem::path& programFolder, double timeScale) : folder(programFolder) {
    clock.SetTimeScale(timeScale);
    clock.UseDriveTime(SimulatedDriveTime, VELDRIX_WaitForDriveTime);
    devices.ReportMissingTo(&report);
}

AppContext::~AppContext() = default;

void AppContext::PostGraphFolderCreation() {
    folder.NotifyGraphFolderCreated(
        [this](const std::filesystem::path& graph) { PostOutputLine(channel, GraphFolderCreatedLine(graph)); });
}

std::unique_ptr<Interpreter> AppContext::MakeInterpreter(std::function<void(std::string_view)> tap) {
    // The tap sees each line before the channel does. The lambda holds `this`, so an interpreter
    // made here must not outlive its context.
    auto in = std::make_unique<Interpreter>(clock, session.abortWaits, [this, tap](std::string_view line) {
        if (tap) tap(line);
        PostOutputLine(channel, line);
    });
    in->report = &report;
    RegisterDeviceWords(*in, deviceWords);
    RegisterMeasurementWords(*in, measurementWords);
    return in;
}

}  // namespace kestrin
