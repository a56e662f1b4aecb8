// kestrin-cli: the headless front end of Kestrin.
#include <cstdio>

#include "cli/cli_common.h"
#include "design/file_text.h"

namespace kestrin::cli {

void AddCommonOptions(CLI::App& command, CommonOptions& common) {
    command.add_option("--program-folder", common.programFolder,
                       "Program folder (default: the executable's folder); the graph folder is its ../graph");
    command.add_option("--time-scale", common.timeScale, "Make every wait N times shorter")
        ->check(CLI::PositiveNumber);
    command.add_option("--simulate", common.simulate,
                       "Start a private simulated drive (repeatable): id=N,set=QVE,... (see docs/simulator.md)");
    command.add_option("--frame-log", common.frameLog,
                       "With --simulate: log every command frame the simulated drives receive to FILE");
}

bool WriteReported(const std::filesystem::path& path, const std::string& text) {
    if (!kestrin::WriteWholeFile(path, text)) {
        std::fprintf(stderr, "error: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("Wrote %s\n", path.c_str());
    return true;
}

std::unique_ptr<AppContext> ApplyCommonOptions(const CommonOptions& common) {
    StartDeviceLibrary(common);
    return std::make_unique<AppContext>(common.programFolder, common.timeScale);
}

}  // namespace kestrin::cli

int main(int argc, char** argv) {
    using namespace kestrin;
    using namespace kestrin::cli;
    CLI::App app{"Kestrin headless front end"};
    app.require_subcommand(1);
    CommonOptions common;
    int exitCode = kExitOk;
    RegisterRunCommand(app, common, exitCode);
    RegisterListCommand(app, common, exitCode);
    (void)common;
    RegisterDesignCommand(app, common, exitCode);
    RegisterTuneCommand(app, common, exitCode);
    RegisterReportCommand(app, common, exitCode);
    RegisterFlashCommand(app, common, exitCode);
    RegisterSetIdCommand(app, common, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : kExitUsage;
    }
    return exitCode;
}
