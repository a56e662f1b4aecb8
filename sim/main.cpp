// veldrix-sim: simulated drives that the VELDRIX library finds like real ones.
//   veldrix-sim [--dir DIR] [--time-scale N] [--lockstep] [--frame-log FILE] [--state FILE] --drive SPEC...
//   veldrix-sim ctl [--dir DIR] unplug NAME | plug NAME | fault NAME FAULTS | loader NAME KNOBS |
//                                flash-dump NAME FILE | list | time
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>

#include "base/version.h"
#include "sim/command_firmware.h"
#include "sim/drive_server.h"
#include "sim/response_command.h"
#include "sim/state_file.h"
#include "veldrix/sim_folder.h"

namespace {

// --state FILE keeps each drive's flash beside it, raw: FILE.NAME.flash.
std::string FlashStateFile(const std::string& statePath, const std::string& name) {
    // For example, statePath "run/state" and name "drive2" give "run/state.drive2.flash".
    return statePath + "." + name + ".flash";
}

// The ctl command line; a flash-dump file is named for the simulator, which runs elsewhere.
std::string ControlLine(std::vector<std::string> words) {
    // The simulator resolves a relative FILE against its own working directory, so the client
    // makes it absolute first. Only the exact three-word form "flash-dump NAME FILE" is rewritten.
    if (words.size() == 3 && words[0] == "flash-dump")
        words[2] = std::filesystem::absolute(words[2]).string();
    std::string line;
    // Joins the words with single spaces, so {"fault", "drive1", "slow:5"} becomes "fault drive1
    // slow:5".
    for (const auto& word : words)
        line += (line.empty() ? "" : " ") + word;
    return line;
}

// Returns 2 for a bad SPEC or a log, state or flash file that cannot be opened, and 1 when the
// server fails to start or refuses a drive. Otherwise it returns whatever server.Run() returns.
int Serve(const std::string& folder, double timeScale, bool lockstep, const std::string& frameLogPath,
          const std::string& statePath, const std::vector<std::string>& specs) {
    // The log lives for the whole of Serve. Drives get a pointer to it only when a path was given,
    // and nullptr otherwise.
    drivesim::FrameLog frameLog;
    if (!frameLogPath.empty()) {
        if (auto error = frameLog.Open(frameLogPath); !error.empty()) {
            std::fprintf(stderr, "veldrix-sim: %s\n", error.c_str());
            return 2;
        }
    }
    // Loaded before any SPEC is parsed, so that stored IDs can replace the id= of each SPEC.
    drivesim::StateFile state;
    if (auto error = state.Load(statePath); !error.empty()) {
        std::fprintf(stderr, "veldrix-sim: %s\n", error.c_str());
        return 2;
    }
    drivesim::DriveServer server(folder, timeScale, lockstep);
    if (auto error = server.Start(); !error.empty()) {
        std::fprintf(stderr, "veldrix-sim: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < specs.size(); ++i) {
        drivesim::DriveSpec spec;
        // The 1-based position names a drive that has no name=, so the first SPEC becomes
        // "drive1".
        if (auto error = drivesim::ParseDriveSpec(specs[i], static_cast<int>(i + 1), spec); !error.empty()) {
            std::fprintf(stderr, "veldrix-sim: --drive %s: %s\n", specs[i].c_str(), error.c_str());
            return 2;
        }
        // A stored ID (0 or more) overrides id= from the SPEC, so an ID the host set survives a
        // restart.
        if (const int stored = state.StoredId(spec.name); stored >= 0)
            spec.id = stored;
        // The name is copied into the lambda because spec is local to this iteration. state is
        // declared before server, so it outlives the drives that keep this lambda.
        const std::string name = spec.name;
        auto saveId = [&state, name](uint8_t id) {
            // A failed store is only reported; the drive keeps running.
            if (auto error = state.Store(name, id); !error.empty())
                std::fprintf(stderr, "veldrix-sim: %s\n", error.c_str());
        };
        auto drive = std::make_unique<drivesim::SimDrive>(spec, saveId, frameLogPath.empty() ? nullptr : &frameLog);
        drivesim::InstallFirmware(*drive);
        if (!statePath.empty()) {
            // With --state, each drive's flash is kept in its own file named after the drive.
            if (auto error = drive->KeepFlashIn(FlashStateFile(statePath, name)); !error.empty()) {
                std::fprintf(stderr, "veldrix-sim: %s\n", error.c_str());
                return 2;
            }
        }
        if (auto error = server.AddDrive(std::move(drive)); !error.empty()) {
            std::fprintf(stderr, "veldrix-sim: %s\n", error.c_str());
            return 1;
        }
    }
    // Flushed at once because stdout may be fully buffered when it is a pipe. A process waiting
    // for this line would otherwise not see it.
    std::printf("veldrix-sim: %zu drive(s) in %s\n", specs.size(), folder.c_str());
    std::fflush(stdout);
    return server.Run();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated drives for the VELDRIX library"};
    app.set_version_flag("--version", std::string("veldrix-sim ") + kestrin::kVersion);
    drivesim::ResponseRequest response;
    // Registered before parsing, so that parsing fills `response` when the subcommand is given.
    auto* responseCommand = drivesim::AddResponseCommand(app, response);
    std::string folder = veldrix::DefaultSimFolder();
    double timeScale = 1.0;
    bool lockstep = false;
    std::string frameLog, statePath;
    std::vector<std::string> specs;
    // The top-level --dir and the ctl --dir both write into the same folder.
    app.add_option("--dir", folder, "Folder of the drive sockets (default: VELDRIX_SIM_DIR or $XDG_RUNTIME_DIR/veldrix-sim)");
    app.add_option("--time-scale", timeScale, "Run the drives' time N times faster")->check(CLI::PositiveNumber);
    app.add_flag("--lockstep", lockstep,
                 "Move the drives' time on only while a program waits for it or a read is outstanding (for tests)");
    app.add_option("--frame-log", frameLog, "Write every command frame a drive receives to FILE");
    app.add_option("--state", statePath,
                   "Keep the drives' device IDs in FILE and each drive's flash in FILE.NAME.flash across restarts");
    app.add_option("--drive", specs,
                   "A drive: id=N,set=QVE,type=TEXT,ver=TEXT,vid=N,pid=N,name=NAME,pipes=3/2,fault=F,loader=K,firmware=set|ideal|echo");

    auto* ctl = app.add_subcommand("ctl", "Unplug, plug, break or read the flash of drives of a running simulator");
    std::vector<std::string> command;
    ctl->add_option("--dir", folder, "Folder of the drive sockets");
    ctl->add_option("command", command,
                    "unplug NAME | plug NAME | fault NAME FAULTS | loader NAME KNOBS | flash-dump NAME FILE | list | time")
        ->required();

    try {
        app.parse(argc, argv);
        // The response subcommand runs without a server and ignores --drive specs given to the
        // main app.
        if (responseCommand->parsed()) return drivesim::RunResponseCommand(response);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error text. It returns 0 for --help and --version,
        // and every other parse error becomes exit code 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // ctl takes precedence over any --drive given alongside it.
    if (ctl->parsed())
        return drivesim::RunControlClient(folder, ControlLine(command));
    if (specs.empty()) {
        std::fprintf(stderr, "veldrix-sim: give at least one --drive SPEC\n%s", app.help().c_str());
        return 2;
    }
    return Serve(folder, timeScale, lockstep, frameLog, statePath, specs);
}
