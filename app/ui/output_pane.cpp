#include "app/ui/output_pane.h"

#include <QFontDatabase>
#include <QTimer>

#include "base/message_channel.h"

namespace kestrin::ui {


QFont OutputPaneFont() {
    const QStringList families = QFontDatabase::families();
    for (const char* face : {"ＭＳ ゴシック", "Noto Sans Mono CJK JP", "IPAGothic"}) {
        if (families.contains(QString::fromUtf8(face))) {
            QFont font(QString::fromUtf8(face));
            font.setPixelSize(14);
            return font;
        }
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(14);
    return font;
}

CVarView::CVarView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName("outputPane");
    setFont(OutputPaneFont());
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

CVarView::~CVarView() { Detach(); }

void CVarView::Attach(MessageChannel& channel) {
    channel.Attach([this](const std::deque<std::string>& lines) { Receive(lines); });
}

void CVarView::Detach() {
    std::lock_guard lock(mutex_);
    detached_ = true;
    drained_.notify_all();
}

void CVarView::Receive(const std::deque<std::string>& lines) {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return detached_ || pending_.size() < kMaxPendingBytes; });
    if (detached_) return;
    for (const std::string& line : lines) pending_ += line;
    if (posted_) return;
    posted_ = true;
    QMetaObject::invokeMethod(this, &CVarView::ShowPending, Qt::QueuedConnection);
}

namespace {

// Cuts the first whole lines of at most `bytes` (at least one line) from the front of `text`.
std::string TakeLines(std::string& text, size_t bytes) {
    size_t end = text.size();
    if (end > bytes) {
        const size_t last = text.rfind("\r\n", bytes);
        end = last == std::string::npos || last == 0 ? text.find("\r\n") : last;
        end = end == std::string::npos ? text.size() : end + 2;
    }
    std::string taken = text.substr(0, end);
    text.erase(0, end);
    return taken;
}

}  // namespace

void CVarView::ShowPending() {
    std::string batch;
    {
        std::lock_guard lock(mutex_);
        batch = TakeLines(pending_, kChunkBytes);
        posted_ = !pending_.empty();
        drained_.notify_all();
    }
    // What is left waits for the next pass of the event loop (a zero timer: a queued call would run
    // in the same pass), so that timers, input and painting go on between chunks.
    if (posted_) QTimer::singleShot(0, this, &CVarView::ShowPending);
    Show(batch);
}

void CVarView::Show(const std::string& batch) {
    // Text the user typed counts toward the limit like channel text.
    if (document()->isModified()) model_.SetText(toPlainText().replace('\n', "\r\n").toStdString());
    bool trimmed = false;
    for (size_t start = 0; start < batch.size();) {
        const size_t end = batch.find("\r\n", start);
        const size_t next = end == std::string::npos ? batch.size() : end + 2;
        model_.Append(std::string_view(batch).substr(start, next - start));
        trimmed = trimmed || model_.LastTrim() > 0;
        start = next;
    }
    // The widget shows "\n" line ends; a trim rewrites the whole (bounded) text, else the batch is
    // added at the end.
    if (trimmed) {
        setPlainText(QString::fromStdString(model_.Text()).remove('\r'));
    } else {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QString::fromStdString(batch).remove('\r'));
    }
    document()->setModified(false);
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}

}  // namespace kestrin::ui
