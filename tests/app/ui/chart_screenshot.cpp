// A picture of the four chart windows on data measured from a simulated drive: the sequence given
// runs in the window to its end, OpenLoopの表示 opens the charts, and the four windows, each under
// its title, are put together two by two into one PNG.
// Usage: chart_screenshot OUT.png FILE.seq. Fails when a chart is blank or the run does not end.
#include <QAction>
#include <QApplication>
#include <QChart>
#include <QMouseEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>

#include "app/app_context.h"
#include "app/simulated_drives.h"
#include "app/ui/main_charts.h"
#include "app/ui/main_frame.h"
#include "app/ui/output_pane.h"
#include "charts/ui/chart_slot.h"
#include "charts/ui/chart_view.h"
#include "charts/ui/chart_window.h"
#include "app/ui/qt_language.h"
#include "tests/app/ui/screenshot_support.h"

namespace {

constexpr int kChartWidth = 620, kChartHeight = 470, kTitleHeight = 24;

// The cursor over the plot at `x`, a quarter down from the top: the read-out of the picture.
void ShowReadOutAt(kestrin::ui::ChartWindow* window, double x) {
    QChart* chart = window->View()->chart();
    const QPointF at = chart->mapToPosition(QPointF(x, 0), chart->series().front());
    const QPoint pixel = window->View()->mapFromScene(chart->mapToScene(QPointF(at.x(), chart->plotArea().top() + chart->plotArea().height() / 4)));
    QWidget* viewport = window->View()->viewport();
    QMouseEvent move(QEvent::MouseMove, pixel, viewport->mapToGlobal(pixel), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    WaitFor([] { return false; }, 100);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: chart_screenshot OUT.png FILE.seq\n");
        return 2;
    }
    QTemporaryDir root;
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
    QApplication app(argc, argv);
    kestrin::ui::LoadQtJapanese(app);  // Qt's own texts as the program shows them
    kestrin::SimulatorOptions drives;
    drives.timeScale = 50;
    drives.simulate = {"id=1,set=QVE"};
    kestrin::StartDeviceLibrary(drives);
    kestrin::AppContext context(root.filePath("program").toStdString(), drives.timeScale);
    QSettings settings(root.filePath("settings.ini"), QSettings::IniFormat);
    kestrin::ui::CMainFrame frame(context, settings);
    frame.show();
    if (!frame.OpenDocument(QString::fromLocal8Bit(argv[2]))) return 1;
    frame.findChild<QToolButton*>("button1004")->click();
    auto pane = [&] { return frame.OutputPane()->toPlainText(); };
    if (!WaitFor([&] { return pane().contains("Text End"); }, 120000)) {
        std::fprintf(stderr, "the run did not end:\n%s\n", qPrintable(pane()));
        return 1;
    }
    frame.findChild<QAction*>("command32771")->trigger();
    QImage sheet(2 * kChartWidth, 2 * (kChartHeight + kTitleHeight), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int k = 0; k < kestrin::kMainCharts; ++k) {
        kestrin::ui::ChartWindow* window = frame.Charts().Slot(k).Window();
        window->resize(kChartWidth, kChartHeight);
        WaitFor([] { return false; }, 200);  // let the resize and the repaint land
        if (k == 0) ShowReadOutAt(window, 20);
        const QImage chart = window->Render();
        if (Blank(chart, 8, 97)) {
            std::fprintf(stderr, "chart %d is blank\n", k);
            return 1;
        }
        const QPoint at((k % 2) * kChartWidth, (k / 2) * (kChartHeight + kTitleHeight));
        painter.fillRect(QRect(at, QSize(kChartWidth, kTitleHeight)), QColor(0xdd, 0xe3, 0xec));
        painter.drawText(QRect(at + QPoint(8, 0), QSize(kChartWidth - 8, kTitleHeight)), Qt::AlignVCenter, window->windowTitle());
        painter.drawImage(at + QPoint(8, kTitleHeight + 8), chart);
    }
    painter.end();
    if (!sheet.save(QString::fromLocal8Bit(argv[1]))) return 1;
    std::printf("%s: %dx%d\n", argv[1], sheet.width(), sheet.height());
    return 0;
}
