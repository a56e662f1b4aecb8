#pragma once
// The chart control of a chart window: zoom with the wheel (around the cursor) and a rubber band
// (left drag), pan with the middle button or Shift + left drag and the arrow keys, back to the
// whole chart with a double click or Home; the cursor's place is reported for the read-out, the
// right button asks for the window's menu.
#include <QChartView>

namespace kestrin::ui {

class ChartView : public QChartView {
    Q_OBJECT
public:
    explicit ChartView(QChart* chart, QWidget* parent = nullptr);

    // Asks to zoom by `factor` (below 1: in) keeping the plot position `anchor` in its place; the
    // window owning the chart knows its whole view and does it.
    void ZoomAround(QPointF anchor, double factor);

signals:
    void zoomRequested(QPointF anchor, double factor);
    // The cursor at a position in the plot area, or outside it (`inside` false).
    void hovered(QPointF position, bool inside);
    void resetRequested();
    void menuRequested(QPoint globalPosition);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool Panning(const QMouseEvent* event) const;

    std::optional<QPointF> panFrom_;
};

}  // namespace kestrin::ui
