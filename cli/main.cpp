// kestrin-cli: the headless front end of Kestrin.
#include <cstdio>
#include <optional>

#include "base/version.h"
#include "cli/cli_common.h"
#include "design/file_text.h"

namespace kestrin::cli {

void AddCommonOptions(CLI::App& command, CommonOptions& common) {
    command.add_option("--program-folder", common.programFolder,
                       "Program folder (default: the executable's folder in the build tree, "
                       "$XDG_DATA_HOME/kestrin/bin when installed); the graph folder is its ../graph");
    command.add_option("--time-scale", common.timeScale, "Make every wait N times shorter (with simulated drives running: their time scale is used)")
        ->check(CLI::PositiveNumber)
        ->each([&common](const std::string&) { common.timeScaleGiven = true; });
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
    auto context = std::make_unique<AppContext>(common.programFolder, common.timeScale);
    if (const auto notice = TimeScaleNotice(common); !notice.empty())
        std::fprintf(stderr, "kestrin-cli: %s\n", notice.c_str());
    context->folder.NotifyGraphFolderCreated([](const std::filesystem::path& graph) {
        std::fprintf(stderr, "kestrin-cli: %s\n", GraphFolderCreatedLine(graph).c_str());
    });
    return context;
}

// The word the user meant as a subcommand when none matched: CLI11 says only that a subcommand is
// required and leaves the word among the unparsed arguments.
std::optional<std::string> UnknownSubcommand(const CLI::App& app) {
    if (!app.get_subcommands().empty()) return std::nullopt;
    const std::vector<std::string> rest = app.remaining();
    if (rest.empty() || rest.front().rfind('-', 0) == 0) return std::nullopt;
    return rest.front();
}

}  // namespace kestrin::cli

int main(int argc, char** argv) {
    using namespace kestrin;
    using namespace kestrin::cli;
    CLI::App app{"Kestrin headless front end"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kestrin-cli ") + kVersion);
    CommonOptions common;
    int exitCode = kExitOk;
    RegisterRunCommand(app, common, exitCode);
    RegisterListCommand(app, common, exitCode);
    RegisterDesignCommand(app, common, exitCode);
    RegisterTuneCommand(app, common, exitCode);
    RegisterReportCommand(app, common, exitCode);
    RegisterFlashCommand(app, common, exitCode);
    RegisterSetIdCommand(app, common, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const auto word = UnknownSubcommand(app);
        if (word && e.get_exit_code() != 0) {  // not --help or --version
            std::fprintf(stderr, "kestrin-cli: unknown subcommand: %s\nRun with --help for more information.\n",
                         word->c_str());
            return kExitUsage;
        }
        const int rc = app.exit(e);
        return rc == 0 ? 0 : kExitUsage;
    }
    return exitCode;
}
