// ChartSlot and its window under Qt Test, offscreen: the operations, the sample content, the axes,
// the margin on resize, the close box, and what the window adds (zoom, read-out, compare, export).
#include <QApplication>
#include <QRegularExpression>
#include <QChart>
#include <QFile>
#include <QGraphicsSimpleTextItem>
#include <QWheelEvent>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

#include "charts/ui/chart_slot.h"
#include "charts/ui/chart_view.h"
#include "charts/ui/chart_window.h"

using kestrin::ChartModel;
using kestrin::ChartPoint;
using kestrin::ui::ChartSlot;
using kestrin::ui::ChartWindow;

namespace {

// Only plain line series are collected: scatter series are not QLineSeries, and the type check
// also leaves out spline series, which do derive from QLineSeries.
QList<QLineSeries*> Lines(ChartWindow* window) {
    QList<QLineSeries*> lines;
    for (QAbstractSeries* s : window->View()->chart()->series())
        if (auto* line = qobject_cast<QLineSeries*>(s); line && s->type() == QAbstractSeries::SeriesTypeLine) lines << line;
    return lines;
}

template <class Axis>
Axis* AxisOf(ChartWindow* window, Qt::Orientation orientation) {
    const QList<QAbstractAxis*> axes = window->View()->chart()->axes(orientation);
    return axes.isEmpty() ? nullptr : qobject_cast<Axis*>(axes.front());
}

// The sample content on a linear x axis, shown.
ChartWindow* ShowLinearSample(ChartSlot& slot) {
    slot.OpenChart(QStringLiteral("t"));
    // Null titles keep the sample's titles, and false makes the x axis linear.
    slot.SetChartAxes(nullptr, nullptr, false);
    slot.ShowChart();
    return slot.Window();
}

class ChartSlotTest : public QObject {
    Q_OBJECT

    static constexpr int kLongTrace = 32768;

private slots:
    void operationsWithoutAWindowDoNothing() {
        // The slot starts with no window, and every operation below reports false until OpenChart
        // is called.
        ChartSlot slot(QStringLiteral("chart"));
        QVERIFY(!slot.IsChartOpen());
        QVERIFY(!slot.SetChartRows(3, 1));
        QVERIFY(!slot.SetChartAxes("x", "y", true));
        QVERIFY(!slot.SetChartPoint(1, 1, "1", "2"));
        QVERIFY(!slot.SetChartValueRange(0, 1, 1, 1));
        QVERIFY(!slot.ShowChart());
        QVERIFY(!slot.MoveChart(10, 10));
        QVERIFY(!slot.IsChartVisible());
        QVERIFY(!slot.Chart());
        slot.CloseChart();  // harmless
    }

    // A new window: hidden, its title labelled as a sample, the sample content on a logarithmic x
    // axis; the label goes once a file's grid is set.
    void newWindowShowsTheSampleContent() {
        ChartSlot slot(QStringLiteral("chart"));
        QVERIFY(slot.OpenChart(QStringLiteral("Gain Chart Dialog")));
        QVERIFY(slot.IsChartOpen());
        QVERIFY(!slot.IsChartVisible());
        ChartWindow* window = slot.Window();
        QCOMPARE(window->windowTitle(), QStringLiteral("Gain Chart Dialog (ｻﾝﾌﾟﾙ)"));
        QCOMPARE(window->objectName(), QStringLiteral("chart"));
        // The window is top level, with no Qt parent, and the tests below show that its life is
        // tied to the slot.
        QVERIFY(!window->parent());
        const QList<QLineSeries*> lines = Lines(window);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0]->points(), (QList<QPointF>{{1, 0}, {10, 1}, {100, 2}, {1000, 3}}));
        QVERIFY(AxisOf<QLogValueAxis>(window, Qt::Horizontal));
        QCOMPARE(lines[0]->pen().widthF(), 1.0);
        // A second open keeps the window and its title.
        QVERIFY(!slot.OpenChart(QStringLiteral("other")));
        QCOMPARE(slot.Window(), window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Gain Chart Dialog (ｻﾝﾌﾟﾙ)"));
        QVERIFY(slot.SetChartRows(2, 1));
        slot.Redraw();
        // Once a grid is set and the window is redrawn, the title loses the sample label.
        QCOMPARE(window->windowTitle(), QStringLiteral("Gain Chart Dialog"));
    }

    void pointsAxesAndFixedRange() {
        ChartSlot slot(QStringLiteral("chart"));
        slot.OpenChart(QStringLiteral("Phase Chart Dialog"));
        QVERIFY(slot.SetChartAxes("周波数", "位相", false));
        QVERIFY(slot.SetChartRows(2, 1));
        // Points are given as texts and read as numbers, so "2.000000" becomes 2.
        QVERIFY(slot.SetChartPoint(1, 1, "2.000000", "-90.5"));
        QVERIFY(slot.SetChartPoint(2, 1, "4.000000", "-170"));
        QVERIFY(!slot.SetChartPoint(0, 1, "1", "1"));
        QVERIFY(!slot.SetChartPoint(1, 0, "1", "1"));
        // The arguments are minimum, maximum, minor divisions and major divisions, the same phase
        // range the graph file tests expect.
        QVERIFY(slot.SetChartValueRange(-180, 180, 2, 6));
        QVERIFY(slot.ShowChart());
        QVERIFY(slot.IsChartVisible());
        ChartWindow* window = slot.Window();
        QCOMPARE(Lines(window)[0]->points(), (QList<QPointF>{{2, -90.5}, {4, -170}}));
        QVERIFY(AxisOf<QValueAxis>(window, Qt::Horizontal));
        auto* y = AxisOf<QValueAxis>(window, Qt::Vertical);
        QCOMPARE(y->min(), -180.0);
        QCOMPARE(y->max(), 180.0);
        QCOMPARE(y->tickCount(), 7);       // six major divisions
        QCOMPARE(y->minorTickCount(), 1);  // each split in two
        QCOMPARE(y->titleText(), QString::fromUtf8("位相"));
        QCOMPARE(AxisOf<QValueAxis>(window, Qt::Horizontal)->titleText(), QString::fromUtf8("周波数"));
    }

    // The chart control keeps (8, 8) and the frame less 24 x 42 through every resize.
    void resizeKeepsTheMargin() {
        ChartSlot slot(QStringLiteral("chart"));
        slot.OpenChart(QStringLiteral("Position Chart Dialog"));
        slot.MoveChart(40, 50);
        ChartWindow* window = slot.Window();
        // ShowChart is never called, so the test relies on MoveChart to leave the window shown and
        // exposed.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->pos(), QPoint(40, 50));
        for (QSize size : {QSize(500, 400), QSize(300, 200), QSize(900, 700)}) {
            window->resize(size);
            // QTRY_COMPARE waits until the resize has been applied before the geometry is read.
            QTRY_COMPARE(window->size(), size);
            const QSize frame = window->frameGeometry().size();
            // The view rectangle is measured against the frame size, not the client size, so the
            // 24 x 42 includes the window decoration.
            QCOMPARE(window->View()->geometry(), QRect(8, 8, frame.width() - 24, frame.height() - 42));
        }
    }

    void closeBoxEmptiesTheSlot() {
        ChartSlot slot(QStringLiteral("chart"));
        slot.OpenChart(QStringLiteral("Velocity Chart Dialog"));
        slot.ShowChart();
        // QPointer becomes null once the window object is destroyed, and QTRY_VERIFY below lets
        // the event loop run until that happens.
        QPointer<ChartWindow> window = slot.Window();
        QSignalSpy closed(&slot, &ChartSlot::closed);
        // Closing through the window rather than the slot still empties the slot and emits closed
        // exactly once.
        QVERIFY(window->close());
        QVERIFY(!slot.IsChartOpen());
        QCOMPARE(closed.size(), 1);
        QTRY_VERIFY(window.isNull());
        // The slot takes a new window, with the sample content again.
        QVERIFY(slot.OpenChart(QStringLiteral("Velocity Chart Dialog")));
        QCOMPARE(slot.Chart()->Rows(), 4);
    }

    void destroyingTheSlotClosesItsWindow() {
        QPointer<ChartWindow> window;
        {
            ChartSlot slot(QStringLiteral("chart"));
            slot.OpenChart(QStringLiteral("t"));
            slot.ShowChart();
            window = slot.Window();
        }
        // Plain QVERIFY, with no event loop turn, so the window is already destroyed when the slot
        // goes out of scope.
        QVERIFY(window.isNull());
    }

    // Untrusted points get a hollow circle each, marks a square; neither enters the legend.
    void hollowPointsAndMarks() {
        ChartSlot slot(QStringLiteral("chart"));
        slot.OpenChart(QStringLiteral("t"));
        ChartModel chart;
        chart.SetRows(3, 1);
        // The points are (10, -1), (20, -2) and (30, -3).
        for (int i = 1; i <= 3; ++i) (void)chart.SetPoint(i, 1, 10.0 * i, -i);
        // Only row 2 is marked, so the single hollow circle sits at (20, -2).
        chart.MarkUntrusted(2, 1);
        chart.SetMarks({{20, 0, "ωc"}});
        chart.SetNotes({"位相余裕 45.0°"});
        QVERIFY(slot.SetChart(chart));
        QVERIFY(slot.Redraw());
        QChart* qchart = slot.Window()->View()->chart();
        QList<QPointF> hollow, marks;
        for (QAbstractSeries* s : qchart->series()) {
            auto* scatter = qobject_cast<QScatterSeries*>(s);
            if (!scatter) continue;
            (s->objectName() == "marks" ? marks : hollow) = scatter->points();
            QVERIFY(!qchart->legend()->markers(s).front()->isVisible());
        }
        QCOMPARE(hollow, (QList<QPointF>{{20, -2}}));
        QCOMPARE(marks, (QList<QPointF>{{20, 0}}));
        // Notes are shown in the chart title.
        QVERIFY(qchart->title().contains(QString::fromUtf8("位相余裕 45.0°")));
    }

    void readOutNamesTheNearestPointOfEachSeries() {
        ChartSlot slot(QStringLiteral("chart"));
        slot.OpenChart(QStringLiteral("t"));
        ChartModel chart;
        chart.SetAxes(nullptr, nullptr, false);
        chart.SetSeriesNames({"位置", "指令"});
        chart.SetRows(3, 2);
        for (int i = 1; i <= 3; ++i) {
            (void)chart.SetPoint(i, 1, i, 10 * i);
            (void)chart.SetPoint(i, 2, i, 100);
        }
        slot.SetChart(chart);
        slot.ShowChart();
        ChartWindow* window = slot.Window();
        QChart* qchart = window->View()->chart();
        // The cursor pixel is at x 2.2, nearer row 2 than rows 1 or 3 in x, and each series
        // answers with its row 2 point.
        const QPointF near2 = qchart->mapToPosition(QPointF(2.2, 0), Lines(window)[0]);
        // Each entry is the series name, then the point's x and y.
        QCOMPARE(window->ReadOut(near2), (QStringList{QString::fromUtf8("位置: 2, 20"), QString::fromUtf8("指令: 2, 100")}));
    }

    void wheelZoomsAndResetReturns() {
        ChartSlot slot(QStringLiteral("chart"));
        ChartWindow* window = ShowLinearSample(slot);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* x = AxisOf<QValueAxis>(window, Qt::Horizontal);
        const double min = x->min(), max = x->max();
        // A factor of 0.5 narrows the x span, checked to under 0.6 of the original, and ResetZoom
        // then restores the exact home range.
        window->View()->ZoomAround(window->View()->chart()->plotArea().center(), 0.5);
        QVERIFY(x->max() - x->min() < (max - min) * 0.6);
        window->ResetZoom();
        QCOMPARE(x->min(), min);
        QCOMPARE(x->max(), max);
    }

    // The mouse on the chart control: the wheel zooms around the cursor, the middle button pans,
    // a double click shows the whole chart again; moving the cursor shows the read-out.
    void mouseZoomsPansAndResets() {
        ChartSlot slot(QStringLiteral("chart"));
        ChartWindow* window = ShowLinearSample(slot);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QWidget* viewport = window->View()->viewport();
        auto* x = AxisOf<QValueAxis>(window, Qt::Horizontal);
        const double min = x->min(), max = x->max();
        // The plot-area centre is mapped from chart coordinates to scene and then to view
        // coordinates, where the viewport receives mouse events.
        const QPoint centre = window->View()->mapFromScene(window->View()->chart()->mapToScene(window->View()->chart()->plotArea().center()));

        // One notch (120) upward, sent straight to the viewport, zooms in.
        QWheelEvent wheel(centre, viewport->mapToGlobal(centre), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QVERIFY(x->max() - x->min() < (max - min) * 0.9);
        QVERIFY(x->min() > min && x->max() < max);  // around the centre

        const double zoomedMin = x->min();
        QTest::mousePress(viewport, Qt::MiddleButton, {}, centre);
        // The move carries the middle button in its buttons state with no button of its own, which
        // makes it a drag rather than a hover.
        QMouseEvent drag(QEvent::MouseMove, centre + QPoint(-40, 0), viewport->mapToGlobal(centre + QPoint(-40, 0)), Qt::NoButton,
                         Qt::MiddleButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drag);
        QTest::mouseRelease(viewport, Qt::MiddleButton, {}, centre + QPoint(-40, 0));
        QVERIFY(x->min() > zoomedMin);  // dragged left: the data moves left, larger x comes in

        // A left double click returns the axis to the exact home range.
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, centre);
        QCOMPARE(x->min(), min);
        QCOMPARE(x->max(), max);

        QTest::mouseMove(viewport, centre);
        // The read-out is looked for as a visible QGraphicsSimpleTextItem child of the chart whose
        // text starts with the default name of series 1.
        const auto texts = window->View()->chart()->childItems();
        const bool readOutShown = std::any_of(texts.begin(), texts.end(), [](QGraphicsItem* item) {
            auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item);
            return text && text->isVisible() && text->text().startsWith(QString::fromUtf8("系列 1: "));
        });
        QVERIFY(readOutShown);
    }

    // A trace of 32,768 samples, as a measurement's file gives it.
    static ChartModel LongTrace() {
        ChartModel chart;
        chart.SetAxes("ｻﾝﾌﾟﾙ =>", "位置", false);
        chart.SetSeriesNames({"位置"});
        chart.SetRows(kLongTrace, 1);
        // A damped oscillation rising towards 1000 and shifted by -0.3, over x 0 to 32767, so the
        // first value is -0.3.
        for (int n = 0; n < kLongTrace; ++n) (void)chart.SetPoint(n + 1, 1, n, 1000 * (1 - std::exp(-n / 3000.0) * std::cos(n / 500.0)) - 0.3);
        return chart;
    }

    static ChartWindow* ShowLongTrace(ChartSlot& slot) {
        slot.OpenChart(QStringLiteral("Position Chart Dialog"));
        slot.SetChart(LongTrace());
        slot.ShowChart();
        return slot.Window();
    }

    static QPoint PixelOf(ChartWindow* window, QPointF value) {
        QChart* chart = window->View()->chart();
        // A data value is mapped through the first series to a chart position, then to scene and
        // view coordinates, giving a viewport pixel for mouse events.
        return window->View()->mapFromScene(chart->mapToScene(chart->mapToPosition(value, chart->series().front())));
    }

    static void Wheel(ChartWindow* window, QPoint at, int notches) {
        QWidget* viewport = window->View()->viewport();
        // Each notch is 120, and negative notches zoom out.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), {}, QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }

    // Every label a plain decimal of at most three places: no exponent, no long fraction.
    static bool AllNice(const QStringList& labels) {
        static const QRegularExpression nice(QStringLiteral("^-?[0-9]+(\\.[0-9]{1,3})?$"));
        // An empty list fails, so an axis that has lost all its labels is caught.
        return !labels.isEmpty() && std::all_of(labels.begin(), labels.end(), [](const QString& l) { return nice.match(l).hasMatch(); });
    }

    void wheelInAndBackOutComesHomeWithNiceTicks() {
        ChartSlot slot(QStringLiteral("chart"));
        ChartWindow* window = ShowLongTrace(slot);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* x = AxisOf<QValueAxis>(window, Qt::Horizontal);
        auto* y = AxisOf<QValueAxis>(window, Qt::Vertical);
        const QList<double> home = {x->min(), x->max(), y->min(), y->max()};
        // The wheel is aimed at the data point (12345.6, 400), away from the plot centre.
        const QPoint at = PixelOf(window, QPointF(12345.6, 400));
        for (int i = 0; i < 3; ++i) {
            Wheel(window, at, 1);
            QVERIFY2(AllNice(window->TickLabels(Qt::Horizontal)), qPrintable(window->TickLabels(Qt::Horizontal).join(' ')));
            QVERIFY2(AllNice(window->TickLabels(Qt::Vertical)), qPrintable(window->TickLabels(Qt::Vertical).join(' ')));
        }
        // Three notches in narrow the x span to under 0.6 of its home width.
        QVERIFY(x->max() - x->min() < (home[1] - home[0]) * 0.6);
        for (int i = 0; i < 3; ++i) Wheel(window, at, -1);
        // Three notches back out must land exactly on the home range, with no drift left by the
        // zoom steps.
        QCOMPARE((QList<double>{x->min(), x->max(), y->min(), y->max()}), home);
        QVERIFY2(AllNice(window->TickLabels(Qt::Horizontal)), qPrintable(window->TickLabels(Qt::Horizontal).join(' ')));
        QVERIFY2(AllNice(window->TickLabels(Qt::Vertical)), qPrintable(window->TickLabels(Qt::Vertical).join(' ')));
        // The home y range labels 0, even though the data starts at -0.3.
        QVERIFY(window->TickLabels(Qt::Vertical).contains(QStringLiteral("0")));
    }

    // A rectangle dragged from 250 to 300 Hz: inside one decade the axis still has labels.
    void rectangleZoomInsideADecadeKeepsFrequencyLabels() {
        ChartSlot slot(QStringLiteral("chart"));
        slot.OpenChart(QStringLiteral("Gain Chart Dialog"));
        ChartModel bode;
        bode.SetAxes("周波数", "利得", true);
        bode.SetRows(1000, 1);
        for (int i = 0; i < 1000; ++i) {
            // 1000 frequencies spaced evenly on a log scale from 1 Hz to 1000 Hz, with the gain
            // falling 20 per decade from 40.
            const double hz = std::pow(10.0, 3.0 * i / 999);
            (void)bode.SetPoint(i + 1, 1, hz, 40 - 20 * std::log10(hz));
        }
        slot.SetChart(bode);
        slot.ShowChart();
        ChartWindow* window = slot.Window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Before any zoom, the log axis labels each decade.
        QCOMPARE(window->TickLabels(Qt::Horizontal), (QStringList{"1", "10", "100", "1000"}));
        QWidget* viewport = window->View()->viewport();
        // The corners of the rubber band are 250 Hz at 10 and 300 Hz at -20, well inside the
        // decade from 100 to 1000.
        const QPoint from = PixelOf(window, QPointF(250, 10)), to = PixelOf(window, QPointF(300, -20));
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QMouseEvent drag(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drag);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        auto* x = AxisOf<QLogValueAxis>(window, Qt::Horizontal);
        // The new x range must lie within 240 to 310, which leaves room for pixel rounding at the
        // corners.
        QVERIFY2(x->min() > 240 && x->max() < 310, qPrintable(QStringLiteral("%1 .. %2").arg(x->min()).arg(x->max())));
        const QStringList labels = window->TickLabels(Qt::Horizontal);
        QVERIFY2(labels.size() >= 2 && AllNice(labels), qPrintable(labels.join(' ')));
    }

    // The window draws a long trace thinned to its pixel columns; zoomed in, the samples shown are
    // all there again. The read-out and the CSV file keep to the whole trace.
    void longTraceIsDrawnThinnedButReadWhole() {
        QTemporaryDir dir;
        ChartSlot slot(QStringLiteral("chart"));
        ChartWindow* window = ShowLongTrace(slot);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QChart* chart = window->View()->chart();
        // The plot-area width, rounded up to whole pixel columns.
        const qsizetype columns = static_cast<qsizetype>(std::ceil(chart->plotArea().width()));
        // The drawn count is bounded above by four points per column plus two and below by one
        // point per column.
        QVERIFY(Lines(window)[0]->count() <= 4 * columns + 2);
        QVERIFY(Lines(window)[0]->count() >= columns);
        // Setting the axis range directly, without the mouse, is enough to redraw with every
        // visible sample.
        AxisOf<QValueAxis>(window, Qt::Horizontal)->setRange(20000, 20100);
        const QList<QPointF> shown = Lines(window)[0]->points();
        QCOMPARE(shown.size(), 103);  // 20000 to 20100 and a neighbour each side
        QCOMPARE(shown.front().x(), 19999.0);
        QCOMPARE(shown.back().x(), 20101.0);
        window->ResetZoom();
        const QList<QPointF> thinned = Lines(window)[0]->points();
        // Sample 12346 is absent from the thinned drawing, yet the read-out below reports it, so
        // the read-out works on the whole trace.
        QVERIFY(std::none_of(thinned.begin(), thinned.end(), [](QPointF p) { return p.x() == 12346; }));
        const QPointF cursor = chart->mapToPosition(QPointF(12346.1, 0), chart->series().front());
        QVERIFY2(window->ReadOut(cursor).front().startsWith(QString::fromUtf8("位置: 12346, ")), qPrintable(window->ReadOut(cursor).join(' ')));
        QVERIFY(window->SaveCsv(dir.filePath("t.csv")));
        QFile csv(dir.filePath("t.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // One line per sample plus the heading, each ending in a newline.
        QCOMPARE(csv.readAll().count('\n'), kLongTrace + 1);
    }

    void compareOverlaysAnotherFileDashed() {
        ChartSlot slot(QStringLiteral("chart"));
        // The window hands the chosen file to this reader, and a nullopt result makes Compare
        // fail.
        slot.SetCompareReader([](const std::filesystem::path& file) -> std::optional<ChartModel> {
            if (file != "earlier.txt") return std::nullopt;
            ChartModel earlier;
            earlier.SetSeriesNames({"利得"});
            // This model is the sample grid with only a series name set.
            return earlier;
        });
        slot.OpenChart(QStringLiteral("t"));
        ChartWindow* window = slot.Window();
        // An unknown file is refused and leaves no comparison.
        QVERIFY(!window->Compare("missing.txt"));
        QVERIFY(!window->Compared());
        QVERIFY(window->Compare("earlier.txt"));
        const QList<QLineSeries*> lines = Lines(window);
        QCOMPARE(lines.size(), 2);
        // The overlay is added as the second line series, dashed, with " (比較)" appended to its
        // name.
        QCOMPARE(lines[1]->pen().style(), Qt::DashLine);
        QCOMPARE(lines[1]->name(), QString::fromUtf8("利得 (比較)"));
        window->ClearCompare();
        // ClearCompare removes the overlay line and leaves the chart's own line.
        QCOMPARE(Lines(window).size(), 1);
    }

    void exportsPngSvgAndCsv() {
        QTemporaryDir dir;
        ChartSlot slot(QStringLiteral("chart"));
        slot.OpenChart(QStringLiteral("t"));
        ChartWindow* window = slot.Window();
        QVERIFY(window->SavePng(dir.filePath("c.png")));
        const QImage image(dir.filePath("c.png"));
        // The PNG has the pixel size of the view widget.
        QCOMPARE(image.size(), window->View()->size());
        QVERIFY(window->SaveSvg(dir.filePath("c.svg")));
        QFile svg(dir.filePath("c.svg"));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QVERIFY(svg.readAll().contains("<svg"));
        QVERIFY(window->SaveCsv(dir.filePath("c.csv")));
        QFile csv(dir.filePath("c.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll().split('\n').size(), 6);  // heading, four rows, the end
        // A path inside a folder that does not exist makes SaveCsv return false.
        QVERIFY(!window->SaveCsv(dir.filePath("no/such/folder.csv")));
    }
};

}  // namespace

// QTEST_MAIN creates the QApplication the windows need and runs each private slot as a test, and
// the moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ChartSlotTest)
#include "chart_slot_test.moc"
