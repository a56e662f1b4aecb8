#include "charts/ui/window_frame.h"

#include <QApplication>
#include <QRect>
#include <QWidget>

#include <optional>

namespace kestrin::ui {
namespace {

bool Decorated(const QWidget* window) {
    return window && window->isVisible() && window->frameGeometry() != window->geometry();
}

// The offset of the client area inside the frame: the window's own, else that of the active or any
// other decorated window (a window manager decorates the program's windows alike); nothing when no
// window has a frame yet.
std::optional<QPoint> ClientOffset(const QWidget* window) {
    const QWidget* model = Decorated(window) ? window : QApplication::activeWindow();
    if (!Decorated(model)) {
        model = nullptr;
        for (const QWidget* other : QApplication::topLevelWidgets())
            if (Decorated(other)) model = other;
    }
    if (!model) return std::nullopt;
    return model->geometry().topLeft() - model->frameGeometry().topLeft();
}

}  // namespace

void MoveFrameTo(QWidget* window, QPoint frameTopLeft) {
    if (const std::optional<QPoint> offset = ClientOffset(window)) {
        window->setGeometry(QRect(frameTopLeft + *offset, window->size()));
        return;
    }
    window->move(frameTopLeft);  // Qt's own reckoning of the frame, all there is to go by
}

}  // namespace kestrin::ui
