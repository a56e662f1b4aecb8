// A picture of the 自動調整 dialog after a whole round on a simulated drive whose factory loop
// sings (a very light load): started, prepared, written after its confirmation and verified.
// Usage: tune_round_screenshot OUT.png. Fails when the round does not tune or the picture is blank.
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

#include "app/app_context.h"
#include "app/drive_round.h"
#include "app/simulated_drives.h"
#include "app/ui/tune_round_dialog.h"
#include "app/ui/qt_language.h"
#include "tests/app/ui/screenshot_support.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tune_round_screenshot OUT.png\n");
        return 2;
    }
    QTemporaryDir root;
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
    QApplication app(argc, argv);
    kestrin::ui::LoadQtJapanese(app);  // Qt's own texts as the program shows them
    kestrin::SimulatorOptions drives;
    drives.timeScale = 50;
    drives.simulate = {"id=1,set=QVE,accel=30000,resonance=253,damping=0.03,inertia_ratio=0.3"};
    kestrin::StartDeviceLibrary(drives);
    kestrin::AppContext context(root.filePath("program").toStdString(), drives.timeScale);
    context.devices.RefreshDeviceTree();
    kestrin::SequenceRoundDrive drive(context, 1, "QVE", {1, 450, 40, 2000});
    const std::filesystem::path graph = context.folder.GraphFolder();
    kestrin::TuneRoundDialog dialog(nullptr, {&drive, [graph](const kestrin::TuneTargets& t) {
                                                  return kestrin::TuneForRound(graph, t);
                                              },
                                              [graph] { return kestrin::EstimateFigures(graph); },
                                              [](QWidget*) { return true; }});
    dialog.resize(1000, 720);
    dialog.show();
    dialog.findChild<QPushButton*>("startButton")->click();
    const auto ended = [&](kestrin::RoundOutcome outcome) {
        return WaitFor([&] { return !dialog.Busy() && dialog.Result().outcome == outcome; }, 300000);
    };
    if (!ended(kestrin::RoundOutcome::Prepared)) {
        std::fprintf(stderr, "the round was not prepared: %s\n", dialog.Result().why.c_str());
        return 1;
    }
    dialog.findChild<QPushButton*>("writeButton")->click();
    if (!ended(kestrin::RoundOutcome::Tuned)) {
        std::fprintf(stderr, "the round did not tune: %s\n", dialog.Result().why.c_str());
        return 1;
    }
    WaitFor([] { return false; }, 300);  // the last repaint
    const QImage picture = dialog.grab().toImage();
    if (Blank(picture, 8, 97) || !picture.save(QString::fromLocal8Bit(argv[1]))) return 1;
    std::printf("%s: %dx%d\n", argv[1], picture.width(), picture.height());
    context.devices.Detach();
    return 0;
}
