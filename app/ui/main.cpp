// kestrin: the desktop program.
#include <CLI/CLI.hpp>

#include <QApplication>
#include <QByteArray>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/app_context.h"
#include "base/version.h"
#include "app/sequence_document.h"
#include "app/simulated_drives.h"
#include "app/simulator_options.h"
#include "app/ui/main_charts.h"
#include "app/ui/main_frame.h"
#include "app/ui/notice_box.h"
#include "app/ui/qt_language.h"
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
    kestrin::AddSimulatorOptions(cli, options);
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

// Qt's messages while the platform starts: held back, so that a missing display ends the start with
// one line of ours instead of Qt's plugin text and an abort.
QByteArray g_heldMessages;

void HoldStartMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
        g_heldMessages += text.toLocal8Bit() + '\n';
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    std::fprintf(stderr, "kestrin: no window can open: %s (kestrin-cli runs without one; kestrin --export-charts DIR "
                 "draws the charts)\n",
                 display.isEmpty() ? "no display is set (DISPLAY, WAYLAND_DISPLAY)"
                                   : ("the display " + display + " cannot be reached").constData());
    std::_Exit(kestrin::kExitFailed);
}

// The start's held messages go out as Qt would have written them.
void ReleaseStartMessages() {
    qInstallMessageHandler(nullptr);
    std::fputs(g_heldMessages.constData(), stderr);
    g_heldMessages.clear();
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
    const auto done = charts.ExportPng(folder);
    if (!done) {
        std::fprintf(stderr, "kestrin: the charts could not be written to %s\n", folder.c_str());
        return kestrin::kExitFailed;
    }
    for (const std::filesystem::path& file : done->skipped)
        std::fprintf(stderr, "kestrin: no %s: its chart is not exported\n", file.c_str());
    for (const std::filesystem::path& file : done->written) std::fprintf(stderr, "%s\n", file.c_str());
    if (!done->written.empty()) return kestrin::kExitOk;
    std::fprintf(stderr, "kestrin: the graph folder holds no chart's file\n");
    return kestrin::kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrin;
    DrawOffscreenWithoutWindow(argc, argv);
    qInstallMessageHandler(HoldStartMessage);
    QApplication app(argc, argv);
    ReleaseStartMessages();
    QApplication::setOrganizationName(QStringLiteral("Halvorn Co.,Ltd."));
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    // Lets a Wayland shell match the window to the installed kestrin.desktop and its icon.
    QApplication::setDesktopFileName(QStringLiteral("kestrin"));
    ui::LoadQtJapanese(app);
    const Options options = ParseOptions(argc, argv);
    QSettings settings;
    const std::filesystem::path programFolder = ChosenProgramFolder(options, settings);
    if (!options.exportCharts.empty()) return ExportCharts(options, programFolder);
    // A signal before the window exists waits in the pipe and closes the window once it runs.
    ui::CMainFrame* window = nullptr;
    ui::QuitSignals quitSignals([&window] {
        if (window) window->close();
    });
    // The name's bytes as given: a name that is no UTF-8 (a CP932 name) is opened and handed over intact.
    const std::filesystem::path file =
        options.file.empty() ? std::filesystem::path() : std::filesystem::absolute(options.file).lexically_normal();

    ui::SingleInstance instance;
    switch (instance.Claim(QByteArray::fromStdString(file.native()))) {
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
    QObject::connect(&instance, &ui::SingleInstance::fileReceived, &frame,
                     [&frame](const QByteArray& path) { frame.HandOver(path.toStdString()); });
    QObject::connect(&frame, &ui::CMainFrame::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    window = &frame;
    frame.show();
    // A file that cannot be read ends the start (after its box); one the interpreter rejects keeps
    // the window, whose pane says why.
    if (!file.empty() && !frame.OpenDocument(file) && !SequenceDocument::Readable(file))
        return kExitFailed;
    return app.exec();
}
