// The output pane under a sequence that prints 100,000 lines in a tight loop: the time until the
// pane shows the run's end, and the UI thread's longest stall (the worst gap of a 1 ms QTimer
// heartbeat), for the window's pane (batches, one pass per chunk) beside a naive pane that takes
// one queued event per line, measured in the same run.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "app/app_context.h"
#include "app/output_pane_text.h"
#include "app/run_control.h"
#include "app/sequence_document.h"
#include "app/ui/output_pane.h"
#include "interpreter/interpreter.h"

namespace {

constexpr int kLines = 100000;
constexpr int kTimeoutMs = 120000;  // the naive pane is given up on after this

struct Figures {
    double showAllMs = 0;
    double worstGapMs = 0;
};

// One line, one queued event, the same trimming rule.
class NaivePane : public QPlainTextEdit {
public:
    void Attach(kestrin::MessageChannel& channel) {
        channel.Attach([this](const std::deque<std::string>& lines) {
            for (const std::string& line : lines)
                QMetaObject::invokeMethod(this, [this, line] { Show(line); }, Qt::QueuedConnection);
        });
    }

private:
    void Show(const std::string& line) {
        model_.Append(line);
        if (model_.LastTrim() > 0) {
            setPlainText(QString::fromStdString(model_.Text()).remove('\r'));
        } else {
            QTextCursor cursor(document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QString::fromStdString(line).remove('\r'));
        }
        ensureCursorVisible();
    }
    kestrin::OutputPaneText model_;
};

template <class Pane>
Figures Measure(const QString& sequence) {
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

    QElapsedTimer clock, beat;
    Figures figures;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        figures.worstGapMs = std::max(figures.worstGapMs, beat.nsecsElapsed() / 1e6);
        beat.restart();
    });
    heartbeat.start(1);
    clock.start();
    beat.start();
    (void)run.Go();
    while (!pane.toPlainText().endsWith(QStringLiteral("Text End\n")) && clock.elapsed() < kTimeoutMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    figures.showAllMs = clock.nsecsElapsed() / 1e6;
    heartbeat.stop();
    run.Exit();
    if constexpr (std::is_same_v<Pane, kestrin::ui::CVarView>) pane.Detach();
    context.channel.Stop();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString sequence = dir.filePath("print.seq");
    QFile file(sequence);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("start;\nint i;\nloop (i < %1);\n  i = i + 1;\n  print(\"line \", i);\nendloop;\nend;\n")
                   .arg(kLines).toUtf8());
    file.close();
    const Figures batched = Measure<kestrin::ui::CVarView>(sequence);
    const Figures naive = Measure<NaivePane>(sequence);
    std::printf("output pane, %d lines printed in a tight loop\n", kLines);
    std::printf("%-28s %14s %18s\n", "pane", "all shown (ms)", "longest stall (ms)");
    std::printf("%-28s %14.0f %18.1f\n", "batched (CVarView)", batched.showAllMs, batched.worstGapMs);
    std::printf("%-28s %14.0f %18.1f\n", "naive, one event per line", naive.showAllMs, naive.worstGapMs);
    if (naive.showAllMs >= kTimeoutMs) std::printf("(the naive pane had not shown them all after %d s)\n", kTimeoutMs / 1000);
    std::printf("naive / batched: %.1fx the time, %.1fx the stall\n", naive.showAllMs / batched.showAllMs,
                naive.worstGapMs / batched.worstGapMs);
    return 0;
}
