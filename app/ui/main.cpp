// kestrin: the desktop program.
#include <CLI/CLI.hpp>

#include <QApplication>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "app/app_context.h"
#include "base/version.h"
#include "app/sequence_document.h"
#include "app/simulated_drives.h"
#include "app/ui/main_charts.h"
#include "app/ui/main_frame.h"
#include "app/ui/notice_box.h"
#include "app/ui/quit_signals.h"
#include "app/ui/single_instance.h"

namespace {

struct Options : kestrin::SimulatorOptions {
    std::string programFolder;
    std::string file;
    std::string exportCharts;
};

constexpr const char* kExportCharts = "--export-charts";
// The program folder when --program-folder is not given (base/program_folder.h has the whole rule).
const QString kProgramFolderKey = QStringLiteral("Settings/Program Folder");

// Parses the options Qt left; exits with the usage code on a bad one.
Options ParseOptions(int argc, char** argv) {
    Options options;
    CLI::App cli{"Kestrin: commissioning and tuning of servo drives"};
    cli.set_version_flag("--version", std::string("kestrin ") + kestrin::kVersion);
    cli.add_option("--simulate", options.simulate,
                   "Start a private simulated drive (repeatable): id=N,set=QVE,... (see docs/simulator.md)");
    cli.add_option("--time-scale", options.timeScale,
                   "Make every wait N times shorter (with simulated drives running: their time scale is used)")
        ->check(CLI::PositiveNumber)
        ->each([&options](const std::string&) { options.timeScaleGiven = true; });
    cli.add_option("--program-folder", options.programFolder,
                   "Program folder (default: the setting \"Settings/Program Folder\", else the executable's "
                   "folder in the build tree, $XDG_DATA_HOME/kestrin/bin when installed); the graph folder is its "
                   "../graph");
    cli.add_option(kExportCharts, options.exportCharts,
                   "Render the gain, phase, position and velocity charts of the graph folder to PNG files in DIR "
                   "and end, without a window")
        ->option_text("DIR");
    cli.add_option("FILE", options.file, "Sequence file (.seq) to open");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::exit(cli.exit(e) == 0 ? kestrin::kExitOk : kestrin::kExitUsage);
    }
    return options;
}

bool ShowsNoWindow(std::string_view arg) {
    return arg == kExportCharts || arg.rfind(std::string(kExportCharts) + "=", 0) == 0 || arg == "--version" ||
           arg == "--help" || arg == "-h";
}

// The export, the version and the help need no display, so they draw off screen.
void DrawOffscreenWithoutWindow(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (ShowsNoWindow(argv[i]) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

std::filesystem::path ChosenProgramFolder(const Options& options, const QSettings& settings) {
    const std::filesystem::path setting = settings.value(kProgramFolderKey).toString().toStdString();
    return kestrin::ChooseProgramFolder(kestrin::ThisProcessInputs(options.programFolder, setting));
}

int ExportCharts(const Options& options, const std::filesystem::path& programFolder) {
    const std::filesystem::path folder = options.exportCharts;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    kestrin::ProgramFolder program(programFolder);
    program.NotifyGraphFolderCreated([](const std::filesystem::path& graph) {
        std::fprintf(stderr, "kestrin: %s\n", kestrin::GraphFolderCreatedLine(graph).c_str());
    });
    kestrin::ui::MainCharts charts(program);
    const auto files = charts.ExportPng(folder);
    if (!files) {
        std::fprintf(stderr, "kestrin: the charts could not be written to %s\n", folder.c_str());
        return kestrin::kExitFailed;
    }
    for (const std::filesystem::path& file : *files) std::fprintf(stderr, "%s\n", file.c_str());
    return kestrin::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrin;
    DrawOffscreenWithoutWindow(argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Halvorn Co.,Ltd."));
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    // Lets a Wayland shell match the window to the installed kestrin.desktop and its icon.
    QApplication::setDesktopFileName(QStringLiteral("kestrin"));
    const Options options = ParseOptions(argc, argv);
    QSettings settings;
    const std::filesystem::path programFolder = ChosenProgramFolder(options, settings);
    if (!options.exportCharts.empty()) return ExportCharts(options, programFolder);
    // A signal before the window exists waits in the pipe and closes the window once it runs.
    ui::CMainFrame* window = nullptr;
    ui::QuitSignals quitSignals([&window] {
        if (window) window->close();
    });
    const QString file = options.file.empty() ? QString() : QFileInfo(QString::fromStdString(options.file)).absoluteFilePath();

    ui::SingleInstance instance;
    switch (instance.Claim(file)) {
    case ui::SingleInstance::Outcome::kPrimary: break;
    case ui::SingleInstance::Outcome::kHandedOver: return kExitOk;
    case ui::SingleInstance::Outcome::kFailed: return kExitFailed;
    case ui::SingleInstance::Outcome::kRefused:
        ui::ShowNotice(nullptr, Notice{"既に調整ツールが起動しています...\n", "二重起動防止", NoticeIcon::None});
        return kExitFailed;
    }

    StartDeviceLibrary(options);
    AppContext context(programFolder, options.timeScale);
    if (const auto notice = TimeScaleNotice(options); !notice.empty())
        std::fprintf(stderr, "kestrin: %s\n", notice.c_str());
    context.PostGraphFolderCreation();
    ui::CMainFrame frame(context, settings);
    QObject::connect(&instance, &ui::SingleInstance::fileReceived, &frame, [&frame](const QString& path) {
        frame.OpenDocument(path);
        frame.showNormal();
        frame.raise();
        frame.activateWindow();
    });
    QObject::connect(&frame, &ui::CMainFrame::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    window = &frame;
    frame.show();
    // A file that cannot be read ends the start (after its box); one the interpreter rejects keeps
    // the window, whose pane says why.
    if (!file.isEmpty() && !frame.OpenDocument(file) && !SequenceDocument::Readable(file.toStdString()))
        return kExitFailed;
    return app.exec();
}
