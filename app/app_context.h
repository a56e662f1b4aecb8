#pragma once
// The application context: everything that would otherwise be process-wide state, owned by one
// object that kestrin-cli and the window each make once and hand on by reference: the clock, the
// message channel, the program folder, the device list, the drive session and channels, and what
// the device and measurement words keep between calls.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/message_channel.h"
#include "base/program_folder.h"
#include "base/run_report.h"
#include "device/channels.h"
#include "device/device_list.h"
#include "device/device_words.h"
#include "device/drive_session.h"
#include "measurement/measurement_words.h"

namespace kestrin {

class Interpreter;

class AppContext {
public:
    // `programFolder` as --program-folder (empty: the build-tree or installed rule of
    // base/program_folder.h); `timeScale` as --time-scale (1: real time).
    explicit AppContext(const std::filesystem::path& programFolder = {}, double timeScale = 1.0);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // The context's interpreter: its lines go to the channel, STOP ends its waits through the
    // drive session's abort flag, and the device and measurement words are registered into it.
    // One per context (the words keep their data here). `tap`, when given, also receives every line.
    [[nodiscard]] std::unique_ptr<Interpreter> MakeInterpreter(std::function<void(std::string_view)> tap = {});

    // From now on the output pane says where the graph folder is when a command makes it ("graph
    // folder created: PATH"). The window's choice: kestrin-cli says it on standard error, its
    // standard output being the pane's lines. Called before the interpreter thread starts.
    void PostGraphFolderCreation();

    // Members in dependency order: each refers only to those above it.
    RunReport report;  // files written, sweep progress, load failures, unknown drive IDs
    Clock clock;
    MessageChannel channel;
    ProgramFolder folder;  // its graph-folder notice is set by the front end before a run
    DeviceList devices;
    DriveSession session{devices, clock};
    Channels channels{session};
    DeviceWords deviceWords{session, channels};
    MeasurementWords measurementWords{session, folder, report};
};

}  // namespace kestrin
