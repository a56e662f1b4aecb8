#include "charts/ui/window_frame.h"

#include <QApplication>
#include <QRect>
#include <QWidget>

namespace kestrin::ui {
namespace {

bool Decorated(const QWidget* window) {
    return window && window->isVisible() && window->frameGeometry() != window->geometry();
}

// The offset of the client area inside the frame: the window's own, else that of the active or any
// other decorated window (a window manager decorates the program's windows alike), else none.
QPoint ClientOffset(const QWidget* window) {
    const QWidget* model = Decorated(window) ? window : QApplication::activeWindow();
    if (!Decorated(model)) {
        model = nullptr;
        for (const QWidget* other : QApplication::topLevelWidgets())
            if (Decorated(other)) model = other;
    }
    return model ? model->geometry().topLeft() - model->frameGeometry().topLeft() : QPoint();
}

}  // namespace

void MoveFrameTo(QWidget* window, QPoint frameTopLeft) {
    window->setGeometry(QRect(frameTopLeft + ClientOffset(window), window->size()));
}

}  // namespace kestrin::ui
