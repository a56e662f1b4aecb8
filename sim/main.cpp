// veldrix-sim: simulated drives that the VELDRIX library finds like real ones.
//   veldrix-sim [--dir DIR] [--time-scale N] [--frame-log FILE] [--state FILE] --drive SPEC...
//   veldrix-sim ctl [--dir DIR] unplug NAME | plug NAME | fault NAME FAULTS | list
//   veldrix-sim response --drive SPEC --kind plant|open FREQ...
#include <CLI/CLI.hpp>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "measurement/injection_rate.h"
#include "sim/drive_server.h"
#include "sim/servo/servo_response.h"
#include "sim/state_file.h"
#include "veldrix/sim_folder.h"

namespace {

int Serve(const std::string& folder, double timeScale, const std::string& frameLogPath, const std::string& statePath,
          const std::vector<std::string>& specs) {
    drivesim::FrameLog frameLog;
    if (!frameLogPath.empty()) {
        if (auto error = frameLog.Open(frameLogPath); !error.empty()) {
            std::fprintf(stderr, "veldrix-sim: %s\n", error.c_str());
            return 2;
        }
    }
    drivesim::StateFile state;
    if (auto error = state.Load(statePath); !error.empty()) {
        std::fprintf(stderr, "veldrix-sim: %s\n", error.c_str());
        return 2;
    }
    drivesim::DriveServer server(folder, timeScale);
    if (auto error = server.Start(); !error.empty()) {
        std::fprintf(stderr, "veldrix-sim: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < specs.size(); ++i) {
        drivesim::DriveSpec spec;
        if (auto error = drivesim::ParseDriveSpec(specs[i], static_cast<int>(i + 1), spec); !error.empty()) {
            std::fprintf(stderr, "veldrix-sim: --drive %s: %s\n", specs[i].c_str(), error.c_str());
            return 2;
        }
        if (const int stored = state.StoredId(spec.name); stored >= 0)
            spec.id = stored;
        const std::string name = spec.name;
        auto saveId = [&state, name](uint8_t id) {
            if (auto error = state.Store(name, id); !error.empty())
                std::fprintf(stderr, "veldrix-sim: %s\n", error.c_str());
        };
        auto drive = std::make_unique<drivesim::SimDrive>(spec, saveId, frameLogPath.empty() ? nullptr : &frameLog);
        if (auto error = server.AddDrive(std::move(drive)); !error.empty()) {
            std::fprintf(stderr, "veldrix-sim: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("veldrix-sim: %zu drive(s) in %s\n", specs.size(), folder.c_str());
    std::fflush(stdout);
    return server.Run();
}

// freq<TAB>gain_dB<TAB>phase_deg per frequency of the drive's true response, as its frequency
// trace shows it (the injection rate chosen as the open-loop measurement chooses it).
int PrintResponse(const std::string& specText, const std::string& kind, const std::vector<double>& frequencies) {
    drivesim::DriveSpec spec;
    if (auto error = drivesim::ParseDriveSpec(specText, 1, spec); !error.empty()) {
        std::fprintf(stderr, "veldrix-sim: --drive %s: %s\n", specText.c_str(), error.c_str());
        return 2;
    }
    const auto which = kind == "plant" ? drivesim::ResponseKind::Plant : drivesim::ResponseKind::OpenLoop;
    for (double hz : frequencies) {
        if (std::fmod(hz, 500.0) == 0) {
            std::fprintf(stderr, "veldrix-sim: %g Hz falls on 0 or 500 Hz of the 1 kHz recording and is not measured\n", hz);
            continue;
        }
        std::string why;
        const auto h = drivesim::TrueResponse(spec.servo, which, hz, kestrin::InjectionRateFor(hz).samplesPerSecond, &why);
        if (!h) {
            std::fprintf(stderr, "veldrix-sim: no true response: %s\n", why.c_str());
            return 1;
        }
        std::printf("%f\t%f\t%f\n", hz, 20 * std::log10(std::abs(*h)), std::arg(*h) * 180 / std::numbers::pi);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated drives for the VELDRIX library"};
    std::string folder = veldrix::DefaultSimFolder();
    double timeScale = 1.0;
    std::string frameLog, statePath;
    std::vector<std::string> specs;
    app.add_option("--dir", folder, "Folder of the drive sockets (default: VELDRIX_SIM_DIR or $XDG_RUNTIME_DIR/veldrix-sim)");
    app.add_option("--time-scale", timeScale, "Run the drives' time N times faster")->check(CLI::PositiveNumber);
    app.add_option("--frame-log", frameLog, "Write every command frame a drive receives to FILE");
    app.add_option("--state", statePath, "Keep the drives' device IDs in FILE across restarts");
    app.add_option("--drive", specs, "A drive: id=N,set=QVE,type=TEXT,ver=TEXT,vid=N,pid=N,name=NAME,pipes=3/2,fault=F");

    auto* ctl = app.add_subcommand("ctl", "Unplug, plug or break drives of a running simulator");
    std::vector<std::string> command;
    ctl->add_option("--dir", folder, "Folder of the drive sockets");
    ctl->add_option("command", command, "unplug NAME | plug NAME | fault NAME FAULTS | list")->required();

    auto* response = app.add_subcommand("response", "Print the true plant or open-loop response of a drive");
    std::string responseSpec, responseKind;
    std::vector<double> frequencies;
    response->add_option("--drive", responseSpec, "The drive's SPEC")->required();
    response->add_option("--kind", responseKind, "plant or open")->required()->check(CLI::IsMember({"plant", "open"}));
    response->add_option("freq", frequencies, "Frequencies in Hz")->required()->check(CLI::PositiveNumber);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (response->parsed()) return PrintResponse(responseSpec, responseKind, frequencies);
    if (ctl->parsed()) {
        std::string line;
        for (const auto& word : command)
            line += (line.empty() ? "" : " ") + word;
        return drivesim::RunControlClient(folder, line);
    }
    if (specs.empty()) {
        std::fprintf(stderr, "veldrix-sim: give at least one --drive SPEC\n%s", app.help().c_str());
        return 2;
    }
    return Serve(folder, timeScale, frameLog, statePath, specs);
}
