// The main window's four chart windows under Qt Test, offscreen: commands 32771 and 32772 on a
// graph folder of this test's own, the cascade, the files each chart reads, and what the charts
// add to the data (step figures, margins, hollow points).
#include <QAction>
#include <QApplication>
#include <QChart>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QScatterSeries>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include <cmath>
#include <memory>

#include "app/app_context.h"
#include "app/ui/main_charts.h"
#include "app/ui/main_frame.h"
#include "charts/ui/chart_slot.h"
#include "charts/ui/chart_view.h"
#include "charts/ui/chart_window.h"
#include "tests/app/ui/private_home.h"

using kestrin::ui::ChartSlot;
using kestrin::ui::ChartWindow;
using kestrin::ui::CMainFrame;
using kestrin::ui::MainCharts;

namespace {

const char* const kTitles[] = {"Gain Chart Dialog", "Phase Chart Dialog", "Position Chart Dialog", "Velocity Chart Dialog"};

QList<QPointF> LinePoints(ChartWindow* window, int series = 0) {
    int n = 0;
    for (QAbstractSeries* s : window->View()->chart()->series())
        if (s->type() == QAbstractSeries::SeriesTypeLine && n++ == series) return static_cast<QLineSeries*>(s)->points();
    return {};
}

class ChartWindowsTest : public QObject {
    Q_OBJECT

private:
    struct Window {
        explicit Window(const QString& program) : context(program.toStdString(), 20.0), frame(context, settings) {}
        kestrin::AppContext context;
        QSettings settings;
        CMainFrame frame;
    };

    QString GraphFile(const char* name) const { return graph_ + '/' + QString::fromLatin1(name); }
    void Write(const char* name, const QByteArray& text) {
        QFile file(GraphFile(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    QAction* Command(int id) { return window_->frame.findChild<QAction*>(QStringLiteral("command%1").arg(id)); }
    ChartSlot& Slot(int k) { return window_->frame.Charts().Slot(k); }

private slots:
    void init() {
        QVERIFY(root_.isValid());
        QDir(root_.path()).mkpath(QStringLiteral("program"));
        QDir(root_.path()).mkpath(QStringLiteral("graph"));
        graph_ = root_.filePath(QStringLiteral("graph"));
        for (const QString& file : QDir(graph_).entryList(QDir::Files)) QFile::remove(graph_ + '/' + file);
        window_ = std::make_unique<Window>(root_.filePath(QStringLiteral("program")));
        window_->frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_->frame));
    }
    void cleanup() { window_.reset(); }

    // No graph files: four windows with their titles and the sample content, labelled as a sample
    // and with no figure computed on it (the sample gain and phase would give margins), cascaded by
    // 22 pixels from a third of the frame's width and a sixth of its height.
    void noGraphFilesGiveFourCascadedSampleWindows() {
        const QRect frame = window_->frame.frameGeometry();
        Command(32771)->trigger();
        for (int k = 0; k < kestrin::kMainCharts; ++k) {
            QVERIFY(Slot(k).IsChartVisible());
            ChartWindow* window = Slot(k).Window();
            QCOMPARE(window->windowTitle(), QString::fromUtf8(kTitles[k]) + QStringLiteral(" (ｻﾝﾌﾟﾙ)"));
            QCOMPARE(window->View()->chart()->title(), QStringLiteral("(ｻﾝﾌﾟﾙ)"));
            QVERIFY(Slot(k).Chart()->Marks().empty());
            QCOMPARE(Slot(k).Chart()->Notes().size(), size_t{0});
            QCOMPARE(window->pos(), QPoint(frame.left() + frame.width() / 3 + 22 * k, frame.top() + frame.height() / 6 + 22 * k));
            QCOMPARE(LinePoints(window), (QList<QPointF>{{1, 0}, {10, 1}, {100, 2}, {1000, 3}}));
        }
        // The titles of the load are there even without a file.
        QCOMPARE(Slot(2).Chart()->XTitle(), std::string("ｻﾝﾌﾟﾙ =>"));
        QCOMPARE(Slot(3).Chart()->YTitle(), std::string("速度"));
    }

    void fiftyPointGainFileOnALogarithmicAxis() {
        QByteArray text = "#Openloop\r\n#Reso\t50\r\n#Freq[Hz]\tGain[dB]\r\n#---\r\n";
        for (int i = 0; i < 50; ++i) text += QByteArray::number(std::pow(10.0, 0.3 + i * 0.04), 'f', 6) + '\t' + QByteArray::number(-i) + "\r\n";
        Write("open_gain.txt", text);
        Command(32771)->trigger();
        ChartWindow* gain = Slot(0).Window();
        const QList<QPointF> points = LinePoints(gain);
        QCOMPARE(points.size(), 50);
        QCOMPARE(points.front().x(), 1.995262);
        auto* x = qobject_cast<QLogValueAxis*>(gain->View()->chart()->axes(Qt::Horizontal).front());
        QVERIFY(x);
        QCOMPARE(x->min(), 1.0);
        QCOMPARE(x->max(), 1e3);  // 10^(0.3 + 49 * 0.04) = 182: within the decades 1 to 1000
    }

    void phaseAxisIsFixedWhateverTheData() {
        Write("open_phase.txt", "#Openloop\r\n#Reso\t2\r\n10.0\t-20\r\n20.0\t-40\r\n");
        Command(32771)->trigger();
        auto* y = qobject_cast<QValueAxis*>(Slot(1).Window()->View()->chart()->axes(Qt::Vertical).front());
        QCOMPARE(y->min(), -180.0);
        QCOMPARE(y->max(), 180.0);
        QCOMPARE(y->tickCount(), 7);
    }

    void positionTraceOfLengthZeroDrawsNothing() {
        Write("trace_pos.txt", "#POSITION\r\n#Target pos = 100\r\n#Trace  len = 0\r\n#n\tpos[cnt]\terr[cnt]\tref[cnt]\r\n");
        Command(32771)->trigger();
        QCOMPARE(Slot(2).Chart()->Rows(), 0);
        QVERIFY(LinePoints(Slot(2).Window(), 0).isEmpty());
        QVERIFY(LinePoints(Slot(2).Window(), 1).isEmpty());
    }

    // 32772 after one window was closed: all four shown again, the closed one as a new window; the
    // others keep their places and read the files again.
    void closeOneThenReload() {
        Command(32771)->trigger();
        const QPoint kept = Slot(0).Window()->pos();
        QPointer<ChartWindow> closed = Slot(2).Window();
        QVERIFY(closed->close());
        QVERIFY(!Slot(2).IsChartOpen());
        QVERIFY(Command(32772)->isEnabled());
        Write("open_gain.txt", "#Openloop\r\n#Reso\t1\r\n5.0\t3.0\r\n");
        Command(32772)->trigger();
        for (int k = 0; k < kestrin::kMainCharts; ++k) QVERIFY(Slot(k).IsChartVisible());
        QVERIFY(Slot(2).Window() != closed.data());
        QCOMPARE(Slot(0).Window()->pos(), kept);
        QCOMPARE(LinePoints(Slot(0).Window()), (QList<QPointF>{{5, 3}}));
    }

    void commandsFollowOpeningAndClosing() {
        QVERIFY(Command(32771)->isEnabled() && !Command(32772)->isEnabled());
        Command(32771)->trigger();
        QVERIFY(!Command(32771)->isEnabled() && Command(32772)->isEnabled());
        for (int k = 0; k < kestrin::kMainCharts; ++k) {
            Slot(k).Window()->close();
            const bool last = k == kestrin::kMainCharts - 1;
            QCOMPARE(Command(32771)->isEnabled(), last);
            QCOMPARE(Command(32772)->isEnabled(), !last);
        }
        Command(32771)->trigger();  // open again, then close the main window: the charts go with it
        QPointer<ChartWindow> chart = Slot(0).Window();
        window_.reset();
        QTRY_VERIFY(chart.isNull());
    }

    // A measured trace gets its step marks; a gain file beside a phase file and a quality file
    // gets its crossover and hollow points.
    void measuredDataIsMarked() {
        QByteArray trace = "#POSITION\r\n#Target pos = 100\r\n#Trace  len = 40\r\n";
        for (int n = 0; n < 40; ++n) {
            const int value = n < 5 ? 0 : static_cast<int>(100 * (1 - std::exp(-(n - 5) / 4.0)));
            const int reference = n < 5 ? 0 : 100;
            trace += QByteArray::number(n) + '\t' + QByteArray::number(value) + '\t' + QByteArray::number(reference - value) + '\t' +
                     QByteArray::number(reference) + "\r\n";
        }
        Write("trace_pos.txt", trace);
        QByteArray gain = "#Openloop\r\n#Reso\t4\r\n", phase = gain, quality = gain;
        const double f[] = {1, 10, 100, 1000};
        for (int i = 0; i < 4; ++i) {
            gain += QByteArray::number(f[i], 'f', 6) + '\t' + QByteArray::number(20 - 20 * i) + "\r\n";
            phase += QByteArray::number(f[i], 'f', 6) + '\t' + QByteArray::number(-100 - 20 * i) + "\r\n";
            quality += QByteArray::number(f[i], 'f', 6) + "\t1\t1\t" + (i == 0 ? "-6.0" : "20.0") + "\r\n";
        }
        Write("open_gain.txt", gain);
        Write("open_phase.txt", phase);
        Write("open_quality.txt", quality);
        Command(32771)->trigger();
        QVERIFY(!Slot(2).Chart()->Marks().empty());
        QVERIFY(Slot(2).Window()->View()->chart()->title().contains(QString::fromUtf8("立上り")));
        QCOMPARE(Slot(0).Chart()->Marks().size(), size_t{1});
        QCOMPARE(Slot(0).Chart()->Marks()[0].x, 10.0);
        QVERIFY(!Slot(0).Chart()->Point(1, 1)->trusted);
        QVERIFY(!Slot(1).Chart()->Point(1, 1)->trusted);
        QVERIFY(Slot(0).Chart()->Point(2, 1)->trusted);
    }

    // "Compare" on a main chart reads another file of the chart's kind.
    void compareReadsAFileOfTheSameKind() {
        Command(32771)->trigger();
        Write("earlier_pos.txt", "#POSITION\r\n#Trace  len = 2\r\n0\t1\t0\t1\r\n1\t2\t0\t2\r\n");
        ChartWindow* position = Slot(2).Window();
        QVERIFY(position->Compare(GraphFile("earlier_pos.txt").toStdString()));
        QCOMPARE(position->Compared()->Series(), 2);
        QCOMPARE(LinePoints(position, 2), (QList<QPointF>{{0, 1}, {1, 2}}));
        QVERIFY(!position->Compare(GraphFile("none.txt").toStdString()));
    }

    // Seven long names at the window's first size do not fit on one line below the plot: the legend
    // stands beside it with every name whole; an unnamed series stays out of it. Widened, the
    // legend goes back below.
    void legendNamesAreNeverCutShort() {
        ChartWindow window(QStringLiteral("legend"));
        kestrin::ChartModel& chart = window.Chart();
        chart.SetAxes("x", "y", false);
        chart.SetRows(2, 8);
        chart.SetSeriesNames({"予測OpenLoop", "ﾌｨﾙﾀ+遅延", "PID+遅延", "PID", "PLANT", "ﾌｨﾙﾀ", "OpenLoop測定", ""});
        for (int series = 1; series <= 8; ++series)
            for (int row = 1; row <= 2; ++row) QVERIFY(chart.SetPoint(row, series, row, series));
        window.show();
        window.Redraw();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QLegend* legend = window.View()->chart()->legend();
        QStringList shown;
        for (const QLegendMarker* marker : legend->markers())
            if (marker->isVisible()) shown << marker->label();
        QCOMPARE(shown.size(), 7);
        QCOMPARE(legend->alignment(), Qt::AlignRight);
        const QFontMetrics metrics(legend->font());
        for (const QString& name : shown)
            QVERIFY2(legend->geometry().width() > metrics.horizontalAdvance(name) + metrics.height(), qPrintable(name));
        window.resize(1400, 500);
        QTRY_COMPARE(legend->alignment(), Qt::AlignBottom);
    }

    // kestrin --export-charts DIR: a PNG file of each chart whose graph file is there, no window,
    // exit 0, and the charts without a file named on standard error (a sample is no export); a
    // graph folder without any chart's file, or a folder that cannot be made, fails with exit 1.
    void exportChartsWritesThePicturesOfTheFilesThere() {
        Write("open_gain.txt", "#Openloop\r\n#Reso\t2\r\n10.0\t6\r\n100.0\t-14\r\n");
        Write("trace_pos.txt", "#POSITION\r\n#Trace  len = 2\r\n0\t0\t0\t0\r\n1\t5\t5\t10\r\n");
        const QString out = root_.filePath(QStringLiteral("pictures"));
        QProcess program;
        program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        const QStringList args = {QStringLiteral("--program-folder"), root_.filePath(QStringLiteral("program")),
                                  QStringLiteral("--export-charts"), out};
        program.start(QStringLiteral(KESTRIN_PROGRAM), args);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        for (const char* name : {"open_gain.png", "trace_pos.png"}) {
            const QImage image(out + '/' + QString::fromLatin1(name));
            QVERIFY2(!image.isNull(), name);
            QCOMPARE(image.size(), QSize(MainCharts::kExportWidth - ChartWindow::kWidthLess, MainCharts::kExportHeight - ChartWindow::kHeightLess));
        }
        for (const char* name : {"open_phase", "trace_vel"}) {
            QVERIFY2(!QFile::exists(out + '/' + QString::fromLatin1(name) + QStringLiteral(".png")), name);
            QVERIFY2(err.contains(QStringLiteral("kestrin: no %1/%2.txt: its chart is not exported").arg(graph_, QString::fromLatin1(name))),
                     qPrintable(err));
        }
        QFile::remove(GraphFile("open_gain.txt"));
        QFile::remove(GraphFile("trace_pos.txt"));
        QDir(out).removeRecursively();
        program.start(QStringLiteral(KESTRIN_PROGRAM), args);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 1);
        QVERIFY(QDir(out).entryList(QDir::Files).isEmpty());
        QFile blocker(root_.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        program.start(QStringLiteral(KESTRIN_PROGRAM), {QStringLiteral("--export-charts"), blocker.fileName() + QStringLiteral("/sub")});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 1);
    }

private:
    QTemporaryDir root_;
    QString graph_;
    std::unique_ptr<Window> window_;
};

}  // namespace

int main(int argc, char** argv) {
    const PrivateHome home;
    QApplication app(argc, argv);
    ChartWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "chart_windows_test.moc"
