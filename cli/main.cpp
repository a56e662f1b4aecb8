// kestrin-cli: the headless front end of Kestrin.
#include <cstdio>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/version.h"
#include "app/simulator_options.h"
#include "cli/cli_common.h"
#include "base/result_file.h"

namespace kestrin::cli {

// Every subcommand gets these options bound to the one shared CommonOptions, so whichever
// subcommand the parser picks, its callback reads the same fields.
void AddCommonOptions(CLI::App& command, CommonOptions& common) {
    command.add_option("--program-folder", common.programFolder,
                       "Program folder (default: the executable's folder in the build tree, "
                       "$XDG_DATA_HOME/kestrin/bin when installed); the graph folder is its ../graph");
    AddSimulatorOptions(command, common);
    command.add_option("--frame-log", common.frameLog,
                       "With --simulate: log every command frame the simulated drives receive to FILE");
}

// On failure the message names whatever WriteResultFile put into failure; on success "Wrote
// <path>" goes to standard output. The bool lets the caller choose the exit status.
bool WriteReported(const std::filesystem::path& path, const std::string& text) {
    std::string failure;
    if (!kestrin::WriteResultFile(path, text, &failure)) {
        std::fprintf(stderr, "error: cannot write %s\n", failure.c_str());
        return false;
    }
    std::printf("Wrote %s\n", path.c_str());
    return true;
}

// The device library is started before the context is built from the program folder and time
// scale; a time-scale notice, and a line for each graph folder created later, go to standard
// error.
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
    // A matched subcommand means parsing failed for some other reason, and a leftover starting
    // with '-' is an option rather than a misspelt command word.
    if (!app.get_subcommands().empty()) return std::nullopt;
    const std::vector<std::string> rest = app.remaining();
    if (rest.empty() || rest.front().rfind('-', 0) == 0) return std::nullopt;
    return rest.front();
}

// Edit distance of two option names, for a suggestion.
size_t Distance(const std::string& a, const std::string& b) {
    // Levenshtein distance in one row: after pass i, row[j] is the distance from the first i
    // characters of a to the first j of b, and diagonal holds the previous pass's row[j-1]. For
    // example, "--timout" against "--timeout" gives 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The command the arguments name (its options are the ones a misspelt option is compared with).
const CLI::App* NamedCommand(const CLI::App& app, int argc, char** argv) {
    // The first argument that names a subcommand decides; with none, the top-level app is
    // returned, so an unknown option is compared with the app's own options.
    for (int i = 1; i < argc; ++i) {
        for (const CLI::App* command : app.get_subcommands({}))
            if (command->check_name(argv[i])) return command;
    }
    return &app;
}

// The first "--word" that names no option of the command, with the nearest option it may have
// meant ("" when none is near).
std::optional<std::pair<std::string, std::string>> UnknownOption(const CLI::App& command, int argc, char** argv) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options())
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (int i = 1; i < argc; ++i) {
        // Text from '=' on is dropped, so "--timout=5" is checked as "--timout"; words that do not
        // start with "--", a bare "--" and known names are skipped.
        const std::string word = std::string(argv[i]).substr(0, std::string(argv[i]).find('='));
        if (word.rfind("--", 0) != 0 || word.size() == 2 || std::find(names.begin(), names.end(), word) != names.end())
            continue;
        std::string nearest;
        // For an 8-character word, best starts at 8 / 3 + 1 = 3, so only names at distance 2 or
        // less are offered; with the strict "<", a tie keeps the name found first.
        size_t best = word.size() / 3 + 1;  // at most a third of the word mistyped
        for (const std::string& name : names) {
            if (const size_t d = Distance(word, name); d < best) {
                best = d;
                nearest = name;
            }
        }
        return std::make_pair(word, nearest);
    }
    return std::nullopt;
}

// A usage error, said once with the program's prefix.
int UsageError(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    // The checks go from the most specific message down to CLI11's own text, and every path ends
    // with the same help hint and kExitUsage.
    if (const auto word = UnknownSubcommand(app)) {
        std::fprintf(stderr, "kestrin-cli: unknown subcommand: %s\n", word->c_str());
    } else if (const auto option = UnknownOption(*NamedCommand(app, argc, argv), argc, argv)) {
        std::fprintf(stderr, "kestrin-cli: unknown option %s%s\n", option->first.c_str(),
                     option->second.empty() ? "" : (" (did you mean " + option->second + "?)").c_str());
    } else {
        std::fprintf(stderr, "kestrin-cli: %s\n", e.what());
    }
    std::fputs("Run with --help for more information.\n", stderr);
    return kExitUsage;
}

}  // namespace kestrin::cli

int main(int argc, char** argv) {
    using namespace kestrin;
    using namespace kestrin::cli;
    CLI::App app{"Kestrin headless front end"};
    // Exactly one subcommand is required, so an absent or unknown one surfaces as the ParseError
    // handled below.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kestrin-cli ") + kVersion);
    app.footer("Examples, each with a header that says how to run it: /usr/share/doc/kestrin/examples (the Debian "
               "package), examples/ in the source tree.");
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
        // A nonzero exit code is a real parse error; --help and --version throw with code 0. After
        // a successful parse, the chosen subcommand's callback has already stored its status in
        // exitCode.
        if (e.get_exit_code() != 0) return UsageError(app, e, argc, argv);
        return app.exit(e);  // --help, --version
    }
    return exitCode;
}
