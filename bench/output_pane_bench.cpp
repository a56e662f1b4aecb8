// The output pane under a sequence that prints 100,000 lines in a tight loop: the time until the
// pane shows the run's end, and the UI thread's longest stall (the worst gap of a 1 ms QTimer
// heartbeat), for the window's pane (time-sliced passes) beside a naive pane that takes one queued
// event per line, measured in the same run. Beside the stall, the CPU time the UI thread itself
// spent in its worst gap: on a loaded machine the wall-clock gap also holds the time the thread
// waited to be scheduled, which no pane can help.
//
// Usage: output_pane_bench [RUNS] [NAIVE_RUNS] [NAIVE_LIMIT_S] [LINES]
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "app/app_context.h"
#include "app/output_pane_text.h"
#include "app/run_control.h"
#include "app/sequence_document.h"
#include "app/ui/output_pane.h"
#include "interpreter/interpreter.h"

namespace {

struct Figures {
    double showAllMs = 0;
    double worstGapMs = 0;
    double worstGapCpuMs = 0;  // the UI thread's own CPU time within its worst gap
};

// One line, one queued event, the same trimming rule. Given up on after a limit: the events still
// queued then return at once, since the event loop takes all of them in one pass.
class NaivePane : public QPlainTextEdit {
public:
    void GiveUpAfter(int ms) {
        limitMs_ = ms;
        clock_.start();
    }
    void Attach(kestrin::MessageChannel& channel) {
        channel.Attach([this](const std::deque<std::string>& lines) {
            for (const std::string& line : lines)
                QMetaObject::invokeMethod(this, [this, line] { Show(line); }, Qt::QueuedConnection);
        });
    }

private:
    void Show(const std::string& line) {
        if (clock_.elapsed() > limitMs_) return;
        model_.Append(line);
        if (model_.LastTrim() > 0) {
            setPlainText(QString::fromUtf8(model_.Text()).remove('\r'));
        } else {
            QTextCursor cursor(document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QString::fromStdString(line).remove('\r'));
        }
        ensureCursorVisible();
    }
    kestrin::OutputPaneText model_;
    QElapsedTimer clock_;
    int limitMs_ = 0;
};

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Waits `ms` with the event loop running.
void Settle(int ms) {
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < ms) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

template <class Pane>
Figures Measure(const QString& sequence, int limitMs) {
    kestrin::AppContext context;
    auto interpreter = context.MakeInterpreter();
    kestrin::RunControl run(*interpreter);
    kestrin::SequenceDocument document(*interpreter, run);
    Pane pane;
    pane.resize(440, 400);
    pane.show();
    context.channel.Start();
    pane.Attach(context.channel);
    run.Start();
    if (!document.Open(sequence.toStdString())) std::exit(1);
    Settle(300);  // as a person runs it: the load's lines are on the screen when GO is pressed

    QElapsedTimer clock, beat;
    Figures figures;
    double beatCpu = ThreadCpuMs();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double gap = beat.nsecsElapsed() / 1e6, cpu = ThreadCpuMs();
        figures.worstGapMs = std::max(figures.worstGapMs, gap);
        figures.worstGapCpuMs = std::max(figures.worstGapCpuMs, cpu - beatCpu);
        beat.restart();
        beatCpu = cpu;
    });
    heartbeat.start(1);
    clock.start();
    beat.start();
    beatCpu = ThreadCpuMs();
    if constexpr (std::is_same_v<Pane, NaivePane>) pane.GiveUpAfter(limitMs);
    (void)run.Go();
    while (!pane.toPlainText().endsWith(QStringLiteral("Text End\n")) && clock.elapsed() < limitMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    figures.showAllMs = clock.nsecsElapsed() / 1e6;
    heartbeat.stop();
    run.Exit();
    if constexpr (std::is_same_v<Pane, kestrin::ui::CVarView>) pane.Detach();
    context.channel.Stop();
    return figures;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class Pane>
void Report(const char* name, const QString& sequence, int runs, int limitMs) {
    std::vector<double> shown, gap, cpu;
    for (int i = 0; i < runs; ++i) {
        const Figures f = Measure<Pane>(sequence, limitMs);
        shown.push_back(f.showAllMs);
        gap.push_back(f.worstGapMs);
        cpu.push_back(f.worstGapCpuMs);
    }
    auto cell = [limitMs](double ms) {
        return ms >= limitMs ? std::string("> ") + std::to_string(limitMs / 1000) + " s" : std::to_string(int(ms + 0.5));
    };
    std::printf("%-26s %4d %9s %9s %8.1f %8.1f %8.1f %8.1f\n", name, runs, cell(*std::min_element(shown.begin(), shown.end())).c_str(),
                cell(Median(shown)).c_str(), *std::min_element(gap.begin(), gap.end()), Median(gap),
                *std::min_element(cpu.begin(), cpu.end()), Median(cpu));
}

std::string LoadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return "?";
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2).toStdString();  // 1, 5 and 15 minutes
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const int naiveRuns = argc > 2 ? std::atoi(argv[2]) : 3;
    const int naiveLimitMs = (argc > 3 ? std::atoi(argv[3]) : 20) * 1000;
    const int lines = argc > 4 ? std::atoi(argv[4]) : 100000;
    QTemporaryDir dir;
    const QString sequence = dir.filePath("print.seq");
    QFile file(sequence);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("start;\nint i;\nloop (i < %1);\n  i = i + 1;\n  print(\"line \", i);\nendloop;\nend;\n")
                   .arg(lines).toUtf8());
    file.close();

    std::printf("output pane, %d lines printed in a tight loop; load average %s\n", lines, LoadAverage().c_str());
    std::printf("%-26s %4s %19s %17s %17s\n", "", "", "all shown (ms)", "worst stall (ms)", "its UI CPU (ms)");
    std::printf("%-26s %4s %9s %9s %8s %8s %8s %8s\n", "pane", "runs", "min", "median", "min", "median", "min", "median");
    Report<kestrin::ui::CVarView>("CVarView (time slices)", sequence, runs, 120000);
    if (naiveRuns > 0) Report<NaivePane>("naive, one event per line", sequence, naiveRuns, naiveLimitMs);
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}
