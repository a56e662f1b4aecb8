#pragma once
// CVarView, the output pane: shows what the message channel delivers. The channel's display thread
// hands whole batches to the pane, which queues them to the UI thread as one pending block; the UI
// thread takes everything waiting at once, so a fast producer costs one repaint per event-loop pass,
// never one per line.
#include <QPlainTextEdit>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "app/output_pane_text.h"

namespace kestrin {
class MessageChannel;
}

namespace kestrin::ui {

class CVarView : public QPlainTextEdit {
    Q_OBJECT
public:
    // Waiting text beyond this makes the display thread wait for the UI thread, so the channel's
    // own bound slows the producer instead of the event queue growing without end.
    static constexpr size_t kMaxPendingBytes = 1u << 20;
    // What one pass of the UI thread shows at most, so no pass stalls it for long.
    static constexpr size_t kChunkBytes = 16u << 10;

    explicit CVarView(QWidget* parent = nullptr);
    ~CVarView() override;

    // Attaches the pane to `channel` (AttachOutputPane); lines posted before are lost.
    void Attach(MessageChannel& channel);
    // Ends the hand-over: a display thread waiting in the sink returns, later batches are dropped.
    // Called before the channel stops.
    void Detach();

private:
    // Display thread: queues a batch for the UI thread.
    void Receive(const std::deque<std::string>& lines);
    // UI thread: shows the next chunk of waiting lines.
    void ShowPending();
    void Show(const std::string& batch);

    OutputPaneText model_;
    std::mutex mutex_;
    std::condition_variable drained_;
    std::string pending_;
    bool posted_ = false;  // a ShowPending call is queued
    bool detached_ = false;
};

// The pane's font: a fixed-pitch Japanese face, the first one installed of the usual names.
QFont OutputPaneFont();

}  // namespace kestrin::ui
