#pragma once
// CVarView, the output pane: shows what the message channel delivers. The channel's display thread
// hands whole batches to the pane, which queues them to the UI thread as one pending block. The UI
// thread shows waiting lines in small pieces for at most kSliceMs per pass of the event loop, then
// yields, so a fast producer costs one repaint per pass, never one per line, and never a long stall.
#include <QPlainTextEdit>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "app/output_pane_text.h"

class QTimer;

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
    // One piece of waiting text shown at a time, and how long one pass of the UI thread goes on
    // showing pieces before it yields to timers, input and painting.
    static constexpr size_t kPieceBytes = 2u << 10;
    static constexpr int kSliceMs = 4;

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
    // UI thread: shows waiting lines for one slice.
    void ShowPending();
    // Takes the next piece of waiting lines; false when none wait.
    bool TakePiece(std::string& piece);
    void Show(const std::string& piece);
    // Brings the widget from `before` (the model's text it showed) to the model's text after `added`
    // went through it, `dropped` bytes having been cut from the front on the way.
    void Follow(const std::string& before, const std::string& added, size_t dropped);

    // Bytes waiting to be shown (under the lock).
    size_t Waiting() const { return pending_.size() - taken_; }

    OutputPaneText model_;
    QTimer* nextSlice_;
    std::mutex mutex_;
    std::condition_variable drained_;
    std::string pending_;
    size_t taken_ = 0;  // bytes at the front of pending_ already shown
    bool posted_ = false;  // a ShowPending call is queued
    bool detached_ = false;
};

// The pane's font: a fixed-pitch Japanese face, the first one installed of the usual names.
QFont OutputPaneFont();

}  // namespace kestrin::ui
