/*
 * A centred, sunken-panel QLabel that paints its background in the palette's Window colour and
 * remembers the last colour set.
 */
#include "design/ui/color_label.h"

namespace kestrin::ui {

CColorLabel::CColorLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
}

QRgb CColorLabel::SetColor(QRgb colour) {
    const QRgb previous = colour_;
    colour_ = colour;
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(colour));
    setPalette(p);
    // Without auto-fill a label paints no background, so the palette colour would stay invisible.
    setAutoFillBackground(true);
    update();
    return previous;
}

}  // namespace kestrin::ui
