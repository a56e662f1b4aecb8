#include "app/ui/output_pane.h"

#include <QElapsedTimer>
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

CVarView::CVarView(QWidget* parent) : QPlainTextEdit(parent), nextSlice_(new QTimer(this)) {
    setObjectName("outputPane");
    // A timer object of 0 ms fires once per pass of the event loop, after what else is ready; a
    // zero-delay single shot would be a queued call, run again within the same pass.
    nextSlice_->setSingleShot(true);
    nextSlice_->setInterval(0);
    connect(nextSlice_, &QTimer::timeout, this, &CVarView::ShowPending);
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

// The batch is joined before the lock is taken, so the UI thread never waits on the copy.
void CVarView::Receive(const std::deque<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return detached_ || Waiting() < kMaxPendingBytes; });
    if (detached_) return;
    pending_ += text;
    if (posted_) return;
    posted_ = true;
    QMetaObject::invokeMethod(this, &CVarView::ShowPending, Qt::QueuedConnection);
}

namespace {

// The length of the first whole lines of at most `bytes` of `text` (at least one line).
size_t LinesWithin(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return text.size();
    const size_t last = text.rfind("\r\n", bytes);
    const size_t end = last == std::string_view::npos || last == 0 ? text.find("\r\n") : last;
    return end == std::string_view::npos ? text.size() : end + 2;
}

// The widget shows "\n" line ends.
QString Shown(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).remove('\r'); }

}  // namespace

bool CVarView::TakePiece(std::string& piece) {
    std::lock_guard lock(mutex_);
    const std::string_view waiting = std::string_view(pending_).substr(taken_);
    piece.assign(waiting.substr(0, LinesWithin(waiting, kPieceBytes)));
    taken_ += piece.size();
    // Shown text leaves the buffer in one move once it is half of it, not a move per piece.
    if (taken_ * 2 >= pending_.size()) {
        pending_.erase(0, taken_);
        taken_ = 0;
    }
    drained_.notify_all();
    return !piece.empty();
}

void CVarView::ShowPending() {
    QElapsedTimer slice;
    slice.start();
    std::string piece;
    while (slice.elapsed() < kSliceMs && TakePiece(piece)) Show(piece);
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
    // What is left waits for the next pass of the event loop, so that timers, input and painting go
    // on between slices.
    std::lock_guard lock(mutex_);
    posted_ = Waiting() > 0;
    if (posted_) nextSlice_->start();
}

void CVarView::Show(const std::string& piece) {
    // Text the user typed counts toward the limit like channel text.
    if (document()->isModified()) model_.SetText(toPlainText().replace('\n', "\r\n").toStdString());
    const std::string before(model_.Text());
    size_t dropped = 0;
    for (size_t start = 0; start < piece.size();) {
        const size_t end = piece.find("\r\n", start);
        const size_t next = end == std::string::npos ? piece.size() : end + 2;
        model_.Append(std::string_view(piece).substr(start, next - start));
        dropped += model_.LastTrim();
        start = next;
    }
    // Channel text is no edit of the user's to undo (and recording it would double the cost of every
    // line); what the user typed stays undoable until the next line arrives.
    document()->setUndoRedoEnabled(false);
    Follow(before, piece, dropped);
    document()->setUndoRedoEnabled(true);
    document()->setModified(false);
}

// The model keeps `before` + `added` less a cut from the front, unless the text was cut short at its
// end as well (the model then holds less); only then, or when the cut reaches into `added`, is the
// whole text set again. Otherwise the cut text leaves the front and `added` joins the end, so the
// cost follows the piece, not the (bounded) text.
void CVarView::Follow(const std::string& before, const std::string& added, size_t dropped) {
    const bool onlyFrontCut = model_.Text().size() + dropped == before.size() + added.size();
    if (!onlyFrontCut || dropped > before.size()) {
        setPlainText(Shown(model_.Text()));
        return;
    }
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    if (dropped > 0) {
        cursor.setPosition(static_cast<int>(Shown(std::string_view(before).substr(0, dropped)).size()),
                           QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(Shown(added));
    cursor.endEditBlock();
}

}  // namespace kestrin::ui
