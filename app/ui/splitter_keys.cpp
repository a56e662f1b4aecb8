/*
 * Lets the keyboard move a splitter bar. MoveSplitterWithKeys creates a filter object owned by the
 * splitter, which gives the splitter focus and takes its key presses. Left and Right shift 8
 * pixels between the first two panes. Enter or focus loss keeps the new sizes, and Esc restores
 * the sizes captured at the start. The filter then removes itself.
 */
#include "app/ui/splitter_keys.h"

#include <QKeyEvent>
#include <QSplitter>

namespace kestrin::ui {
namespace {

constexpr int kStep = 8;

class SplitterKeys : public QObject {
public:
    // The splitter is the parent, so the filter dies with the splitter even if the move is never
    // ended. `before_` is the snapshot that Esc restores.
    explicit SplitterKeys(QSplitter* splitter) : QObject(splitter), splitter_(splitter), before_(splitter->sizes()) {
        splitter_->setFocusPolicy(Qt::StrongFocus);
        splitter_->installEventFilter(this);
        splitter_->setFocus();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) return End(false);
        if (event->type() != QEvent::KeyPress) return false;
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left: return Move(-kStep);
        case Qt::Key_Right: return Move(kStep);
        case Qt::Key_Return:
        case Qt::Key_Enter: return End(false);
        case Qt::Key_Escape: return End(true);
        // Every other key is swallowed so it does not reach the splitter while the move is active.
        default: return true;
        }
    }

private:
    bool Move(int delta) {
        QList<int> sizes = splitter_->sizes();
        // Needs at least two panes. Sizes {300,500} become {292,508} after Left.
        sizes[0] += delta;
        sizes[1] -= delta;
        splitter_->setSizes(sizes);
        return true;
    }

    bool End(bool undo) {
        if (undo) splitter_->setSizes(before_);
        splitter_->removeEventFilter(this);
        splitter_->setFocusPolicy(Qt::NoFocus);
        // deleteLater rather than delete, because this runs inside this object's own eventFilter
        // call.
        deleteLater();
        return true;
    }

    QSplitter* splitter_;
    QList<int> before_;
};

}  // namespace

void MoveSplitterWithKeys(QSplitter* splitter) { new SplitterKeys(splitter); }

}  // namespace kestrin::ui
