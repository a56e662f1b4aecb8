#pragma once
// A label of the cascade dialog whose background is painted in a colour that can be changed.
#include <QLabel>

namespace kestrin::ui {

class CColorLabel final : public QLabel {
    Q_OBJECT

public:
    explicit CColorLabel(QWidget* parent = nullptr);

    // Paints the background in `colour` from now on; answers the colour it had before.
    QRgb SetColor(QRgb colour);
    QRgb Color() const { return colour_; }

private:
    QRgb colour_ = qRgb(255, 255, 255);
};

}  // namespace kestrin::ui
