// Pictures of two boxes of the window, saved as PNG under a real X server: the question asked before
// a hand-over stops a run (stop_question.png) and the one box that answers a parameter file of many
// refused filter lines (refusal_list.png). Usage: box_screenshots OUTDIR. Fails when a box does
// not show or its picture is blank.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <fstream>

#include "app/app_context.h"
#include "app/simulated_drives.h"
#include "app/ui/main_frame.h"
#include "app/ui/notice_box.h"
#include "design/ui/pid_design_dialog.h"
#include "app/ui/qt_language.h"
#include "tests/app/ui/screenshot_support.h"

namespace {

// Saves the next message box that shows as `file`, then closes it with `answer`.
bool SaveNextBox(const QString& file, QMessageBox::StandardButton answer, const std::function<void()>& open) {
    bool saved = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll.stop();
        WaitFor([] { return false; }, 300);  // let it draw
        const QImage image = box->grab().toImage();
        saved = image.save(file) && !Blank(image, 8, 97);
        std::printf("%s: %dx%d\n", qPrintable(file), image.width(), image.height());
        box->button(answer) ? box->button(answer)->click() : box->accept();
    });
    poll.start();
    open();
    WaitFor([&] { return !poll.isActive(); }, 60000);
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: box_screenshots OUTDIR\n");
        return 2;
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    kestrin::ui::LoadQtJapanese(app);  // Qt's own texts as the program shows them
    const QDir out(QString::fromLocal8Bit(argv[1]));
    kestrin::SimulatorOptions drives;
    drives.timeScale = 20;
    drives.simulate = {"id=5,set=QVE"};
    kestrin::StartDeviceLibrary(drives);
    kestrin::AppContext context({}, drives.timeScale);
    QSettings settings(config.filePath("settings.ini"), QSettings::IniFormat);
    kestrin::ui::CMainFrame frame(context, settings);
    frame.show();

    const std::filesystem::path folder = config.path().toStdString();
    std::ofstream(folder / "loop.seq") << "start;\nint i;\nloop (1 == 1);\n  i = i + 1;\nendloop;\nend;\n";
    std::ofstream(folder / "other.seq") << "start;\nend;\n";
    if (!frame.OpenDocument(folder / "loop.seq")) return 1;
    frame.findChild<QToolButton*>("button1004")->click();
    if (!WaitFor([&] { return frame.Run().Busy(); }, 60000)) return 1;
    const bool question = SaveNextBox(out.filePath("stop_question.png"), QMessageBox::No,
                                      [&] { frame.HandOver(folder / "other.seq"); });

    std::string param = "P\t3\r\n";
    for (int i = 0; i < 2000; ++i) param += "1\tNF\t5000\t0.05\t0.5\r\n";
    std::ofstream(folder / "param.txt", std::ios::binary) << param;
    kestrin::ui::PidDesignDialog design(folder, kestrin::ui::ShowNotice, &frame);
    design.show();
    const bool refusals = SaveNextBox(out.filePath("refusal_list.png"), QMessageBox::Ok,
                                      [&] { design.findChild<QPushButton*>("button6")->click(); });
    frame.close();
    return question && refusals ? 0 : 1;
}
