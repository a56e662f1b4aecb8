// Loading and drawing the charts: a 2048-sample position trace and a 1000-point Bode pair (gain
// and phase files), from the files to a painted chart window, against reading the same files into
// the charts alone, in the same run; then zooming and panning a 2 x 32,768-sample trace, the
// window (lines thinned to its pixel columns) against the same chart drawing every sample, each
// step up to a finished repaint. Offscreen.
//   chart_bench [RUNS]   min and median of RUNS of each
//   chart_bench MODE     one pass of MODE (setup, read-trace, paint-trace, read-bode, paint-bode),
//                        for instruction counts under callgrind (bench/chart_bench.sh)
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QLineSeries>
#include <QValueAxis>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "app/chart_marks.h"
#include "charts/graph_chart_file.h"
#include "charts/ui/chart_slot.h"
#include "charts/ui/chart_view.h"
#include "charts/ui/chart_window.h"
#include "design/characteristic_file.h"
#include "measurement/trace_file.h"

namespace {

namespace fs = std::filesystem;
using kestrin::kMainChartTable;

constexpr int kTraceSamples = 2048;
constexpr int kBodePoints = 1000;
constexpr int kLongTrace = 32768;

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A step of a lightly damped loop, and an open loop with an integrator and a resonance.
void WriteGraphFiles(const fs::path& graph) {
    std::vector<int16_t> words;
    for (int n = 0; n < kTraceSamples; ++n) {
        const double t = n / 40.0, y = n < 20 ? 0 : 1000 * (1 - std::exp(-0.4 * t) * std::cos(1.3 * t));
        words.push_back(static_cast<int16_t>(y));
        words.push_back(static_cast<int16_t>((n < 20 ? 0 : 1000) - static_cast<int>(y)));
    }
    WriteFile(graph / "trace_pos.txt", kestrin::FormatTraceFile(kestrin::TraceKind::Position, 1000, words, kTraceSamples, 0));
    std::vector<float> f, gain, phase;
    for (int i = 0; i < kBodePoints; ++i) {
        const double hz = std::pow(10.0, 3.0 * i / (kBodePoints - 1)) * 0.45;
        f.push_back(static_cast<float>(hz));
        gain.push_back(static_cast<float>(40 - 40 * std::log10(hz) + 12 * std::exp(-std::pow((hz - 300) / 20, 2))));
        phase.push_back(static_cast<float>(std::fmod(-200 - 30 * std::log10(hz) + 540, 360) - 180));
    }
    WriteFile(graph / "open_gain.txt", kestrin::FormatCharacteristicFile("#Openloop", "Gain", f, gain));
    WriteFile(graph / "open_phase.txt", kestrin::FormatCharacteristicFile("#Openloop", "Phase", f, phase));
}

// The files into chart models, as a window's load reads them.
void ReadTrace(const fs::path& graph) {
    kestrin::ChartModel trace;
    kestrin::LoadMainChart(kMainChartTable[2], graph, trace);
    kestrin::MarkStepResponse(trace);
}

void ReadBode(const fs::path& graph) {
    kestrin::ChartModel gain, phase;
    kestrin::LoadMainChart(kMainChartTable[0], graph, gain);
    kestrin::LoadMainChart(kMainChartTable[1], graph, phase);
    kestrin::MarkOpenLoop(gain, phase, kestrin::ReadOpenLoopQuality(graph));
}

// Runs the event loop until every window has painted its chart once.
void WaitForPaint(const std::vector<kestrin::ui::ChartSlot*>& charts) {
    struct PaintSeen : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) seen = true;
            return false;
        }
    };
    std::vector<std::unique_ptr<PaintSeen>> seen;
    for (kestrin::ui::ChartSlot* slot : charts) {
        seen.push_back(std::make_unique<PaintSeen>());
        slot->Window()->View()->viewport()->installEventFilter(seen.back().get());
    }
    const auto all = [&] { return std::all_of(seen.begin(), seen.end(), [](const auto& s) { return s->seen; }); };
    while (!all()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();  // the paint that was seen has finished
}

// From the files to shown, painted windows, as 32771 does for these charts.
void PaintTrace(const fs::path& graph) {
    kestrin::ui::ChartSlot slot(QStringLiteral("trace"));
    slot.OpenChart(QString::fromUtf8(kMainChartTable[2].title));
    kestrin::LoadMainChart(kMainChartTable[2], graph, *slot.Chart());
    kestrin::MarkStepResponse(*slot.Chart());
    slot.ShowChart();
    WaitForPaint({&slot});
}

void PaintBode(const fs::path& graph) {
    kestrin::ui::ChartSlot gain(QStringLiteral("gain")), phase(QStringLiteral("phase"));
    gain.OpenChart(QString::fromUtf8(kMainChartTable[0].title));
    phase.OpenChart(QString::fromUtf8(kMainChartTable[1].title));
    kestrin::LoadMainChart(kMainChartTable[0], graph, *gain.Chart());
    kestrin::LoadMainChart(kMainChartTable[1], graph, *phase.Chart());
    kestrin::MarkOpenLoop(*gain.Chart(), *phase.Chart(), kestrin::ReadOpenLoopQuality(graph));
    gain.ShowChart();
    phase.ShowChart();
    WaitForPaint({&gain, &phase});
}

struct Spread {
    double min, median;
};

Spread Time(int runs, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

// A position and its reference over 32,768 samples: a slow, ringing step with a little noise.
kestrin::ChartModel LongTrace() {
    kestrin::ChartModel chart;
    chart.SetAxes("ｻﾝﾌﾟﾙ =>", "位置", false);
    chart.SetSeriesNames({"位置", "指令"});
    chart.SetRows(kLongTrace, 2);
    for (int n = 0; n < kLongTrace; ++n) {
        const double step = n < 100 ? 0 : 1000;
        (void)chart.SetPoint(n + 1, 1, n, step * (1 - std::exp(-n / 3000.0) * std::cos(n / 500.0)) + (n * 7919 % 13) - 6);
        (void)chart.SetPoint(n + 1, 2, n, step);
    }
    return chart;
}

// One zoom or pan step, then the chart repainted before the time is taken.
Spread RepaintTimes(QChartView* view, int runs, const std::function<void(int)>& step) {
    int i = 0;
    return Time(runs, [&] {
        step(i++);
        QApplication::processEvents();
        view->viewport()->repaint();
    });
}

// Zoom in around the middle, pan, zoom out again, in turn.
Spread ZoomAndPan(QChartView* view, int runs, const std::function<void(QPointF, double)>& zoom) {
    return RepaintTimes(view, runs, [&](int i) {
        const QPointF middle = view->chart()->plotArea().center();
        if (i % 3 == 0) zoom(middle, 0.8);
        else if (i % 3 == 1) view->chart()->scroll(20, 0);
        else zoom(middle, 1 / 0.8);
    });
}

// The chart window as it draws a long trace.
Spread WindowZoom(int runs) {
    kestrin::ui::ChartSlot slot(QStringLiteral("long"));
    slot.OpenChart(QStringLiteral("Position Chart Dialog"));
    slot.SetChart(LongTrace());
    slot.ShowChart();
    WaitForPaint({&slot});
    kestrin::ui::ChartWindow* window = slot.Window();
    return ZoomAndPan(window->View(), runs, [&](QPointF at, double factor) { window->Zoom(at, factor); });
}

// The same lines in a chart of the same size and look that draws every sample.
Spread WholeLineZoom(int runs, QSize size) {
    const kestrin::ChartModel trace = LongTrace();
    auto* chart = new QChart;
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (int s = 1; s <= trace.Series(); ++s) {
        auto* line = new QLineSeries;
        QList<QPointF> points;
        for (const kestrin::ChartPoint& p : trace.SeriesPoints(s)) points.append(QPointF(p.x, p.y));
        line->replace(points);
        chart->addSeries(line);
        line->attachAxis(x);
        line->attachAxis(y);
    }
    x->setRange(0, kLongTrace - 1);
    y->setRange(-100, 1200);
    QChartView view(chart);
    view.setRenderHint(QPainter::Antialiasing);
    view.resize(size);
    view.show();
    QApplication::processEvents();
    view.viewport()->repaint();
    return ZoomAndPan(&view, runs, [&](QPointF at, double factor) {
        const QRectF plot = chart->plotArea();
        chart->zoomIn(QRectF(at.x() - plot.width() * factor / 2, at.y() - plot.height() * factor / 2, plot.width() * factor,
                             plot.height() * factor));
    });
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const fs::path graph = dir.path().toStdString();
    WriteGraphFiles(graph);
    const struct {
        const char* mode;
        void (*run)(const fs::path&);
    } kModes[] = {{"read-trace", ReadTrace}, {"paint-trace", PaintTrace}, {"read-bode", ReadBode}, {"paint-bode", PaintBode}};
    const char* arg = argc > 1 ? argv[1] : "15";
    if (std::strcmp(arg, "setup") == 0) return 0;
    for (const auto& m : kModes) {
        if (std::strcmp(arg, m.mode) != 0) continue;
        m.run(graph);
        return 0;
    }
    const int runs = std::max(1, std::atoi(arg));
    PaintBode(graph);  // the first window pays for fonts and plugins; measure what follows
    std::printf("chart windows from the graph files, offscreen (min / median of %d, ms)\n", runs);
    Spread figures[4];
    for (int i = 0; i < 4; ++i) figures[i] = Time(runs, [&] { kModes[i].run(graph); });
    std::printf("%-34s %9s %9s\n", "", "min", "median");
    std::printf("%-34s %9.2f %9.2f\n", "trace 2048 samples: read the file", figures[0].min, figures[0].median);
    std::printf("%-34s %9.2f %9.2f\n", "trace 2048 samples: painted window", figures[1].min, figures[1].median);
    std::printf("%-34s %9.2f %9.2f\n", "Bode 1000 points: read both files", figures[2].min, figures[2].median);
    std::printf("%-34s %9.2f %9.2f\n", "Bode 1000 points: painted windows", figures[3].min, figures[3].median);
    std::printf("painted / read (medians): trace %.1fx, Bode %.1fx\n", figures[1].median / figures[0].median,
                figures[3].median / figures[2].median);

    const int steps = std::max(30, runs * 3);
    const Spread thinned = WindowZoom(steps);
    const QSize size(kestrin::ui::ChartWindow::kInitialWidth - kestrin::ui::ChartWindow::kWidthLess,
                     kestrin::ui::ChartWindow::kInitialHeight - kestrin::ui::ChartWindow::kHeightLess);
    const Spread whole = WholeLineZoom(steps, size);
    std::printf("\nzoom or pan of a 2 x %d-sample trace to a finished repaint (min / median of %d steps, ms)\n", kLongTrace, steps);
    std::printf("%-34s %9.2f %9.2f\n", "every sample drawn", whole.min, whole.median);
    std::printf("%-34s %9.2f %9.2f\n", "thinned to the pixel columns", thinned.min, thinned.median);
    std::printf("every sample / thinned: min %.1fx, median %.1fx\n", whole.min / thinned.min, whole.median / thinned.median);
    return 0;
}
