#pragma once
// Placing a window by its frame. A window the window manager has not decorated yet has no frame
// extents, and Qt then places its client area where its frame should stand: it ends one title bar
// too high, over whatever is above it.
#include <QPoint>

class QWidget;

namespace kestrin::ui {

// Puts `window`'s frame (title bar included) with its top-left corner at `frameTopLeft`, keeping
// its size. Before the window has a frame of its own, the frame of a decorated window of the
// program stands for it.
void MoveFrameTo(QWidget* window, QPoint frameTopLeft);

}  // namespace kestrin::ui
