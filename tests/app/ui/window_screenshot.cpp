// A picture of the window: two simulated drives, a sequence run to its end, saved as PNG.
// Usage: window_screenshot OUT.png FILE.seq. Fails when the picture is blank or the run does not end.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>

#include "app/app_context.h"
#include "app/simulated_drives.h"
#include "app/ui/main_frame.h"
#include "app/ui/output_pane.h"
#include "app/ui/qt_language.h"
#include "tests/app/ui/screenshot_support.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_screenshot OUT.png FILE.seq\n");
        return 2;
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    kestrin::ui::LoadQtJapanese(app);  // Qt's own texts as the program shows them
    kestrin::SimulatorOptions drives;
    drives.timeScale = 20;
    drives.simulate = {"id=5,set=QVE", "id=7,set=QVD"};
    kestrin::StartDeviceLibrary(drives);
    kestrin::AppContext context({}, drives.timeScale);
    QSettings settings(config.filePath("settings.ini"), QSettings::IniFormat);
    kestrin::ui::CMainFrame frame(context, settings);
    frame.show();
    if (!frame.OpenDocument(QString::fromLocal8Bit(argv[2]))) return 1;
    frame.findChild<QToolButton*>("button1004")->click();
    auto pane = [&] { return frame.OutputPane()->toPlainText(); };
    if (!WaitFor([&] { return pane().contains("Text End"); }, 60000)) {
        std::fprintf(stderr, "the run did not end:\n%s\n", qPrintable(pane()));
        return 1;
    }
    WaitFor([] { return false; }, 300);  // let the last repaint land
    const QImage image = frame.grab().toImage();
    if (!image.save(QString::fromLocal8Bit(argv[1]))) return 1;
    if (Blank(image, 16, 95)) {
        std::fprintf(stderr, "the picture is blank\n");
        return 1;
    }
    std::printf("%s: %dx%d\n", argv[1], image.width(), image.height());
    return 0;
}
