/*
 * Turns wheel, mouse and key input on a QChartView into requests and reports. It does not change
 * the axes for zooming itself: zoomRequested goes to the owning window, which knows the whole
 * view. Middle-button or Shift + left drags pan directly through QChart::scroll. They are tracked
 * in panFrom_ from press to release. A right press is swallowed so the base class cannot zoom out,
 * and the menu is asked for on release. Plain left drags fall through to the base class rubber
 * band.
 */
#include "charts/ui/chart_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace kestrin::ui {
namespace {

// One notch out uses 1/0.8 = 1.25, so a notch in followed by a notch out gives back the same span.
constexpr double kWheelStep = 0.8;  // one notch in: 80 % of the span
constexpr qreal kKeyStep = 20;      // pixels per arrow key

}  // namespace

ChartView::ChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
    // A plain left drag is handled by QChartView: it zooms to the dragged rectangle.
    setRubberBand(QChartView::RectangleRubberBand);
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    // StrongFocus lets the arrow keys, Home, + and - reach keyPressEvent after a click.
    setFocusPolicy(Qt::StrongFocus);
}

void ChartView::ZoomAround(QPointF anchor, double factor) { emit zoomRequested(anchor, factor); }

void ChartView::wheelEvent(QWheelEvent* event) {
    // Widget position to scene to chart coordinates, the same frame as plotArea().
    const QPointF at = chart()->mapFromScene(mapToScene(event->position().toPoint()));
    // A purely horizontal wheel, or a wheel outside the plot, is left unaccepted and passes on.
    if (event->angleDelta().y() == 0 || !chart()->plotArea().contains(at)) return;
    ZoomAround(at, event->angleDelta().y() > 0 ? kWheelStep : 1 / kWheelStep);
    event->accept();
}

bool ChartView::Panning(const QMouseEvent* event) const {
    return event->button() == Qt::MiddleButton ||
           (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier));
}

void ChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();  // the menu comes on release; the base would zoom out
        return;
    }
    if (Panning(event)) {
        panFrom_ = event->position();
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
    if (panFrom_) {
        const QPointF delta = event->position() - *panFrom_;
        // The x distance is negated, so the plot content follows the cursor while dragging.
        chart()->scroll(-delta.x(), delta.y());
        // Moving the start to each new position makes every move scroll only by its own step.
        panFrom_ = event->position();
    }
    const QPointF at = chart()->mapFromScene(mapToScene(event->position().toPoint()));
    // Hover is reported during panning too, and outside the plot with inside false.
    emit hovered(at, chart()->plotArea().contains(at));
    QChartView::mouseMoveEvent(event);
}

void ChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        emit menuRequested(event->globalPosition().toPoint());
        return;
    }
    // The release of any button ends a pan. The base class never sees that release.
    if (panFrom_) {
        panFrom_.reset();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}

void ChartView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base class gets no double click; the window resets to the whole chart instead.
    event->accept();
    emit resetRequested();
}

void ChartView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Home: emit resetRequested(); break;
    case Qt::Key_Left: chart()->scroll(-kKeyStep, 0); break;
    case Qt::Key_Right: chart()->scroll(kKeyStep, 0); break;
    case Qt::Key_Up: chart()->scroll(0, kKeyStep); break;
    case Qt::Key_Down: chart()->scroll(0, -kKeyStep); break;
    // Keys zoom around the plot's centre, one wheel notch per press.
    case Qt::Key_Plus: ZoomAround(chart()->plotArea().center(), kWheelStep); break;
    case Qt::Key_Minus: ZoomAround(chart()->plotArea().center(), 1 / kWheelStep); break;
    // Other keys go to the base class unaccepted here, hence the return before accept.
    default: QChartView::keyPressEvent(event); return;
    }
    event->accept();
}

void ChartView::leaveEvent(QEvent* event) {
    // Leaving the widget hides the read-out.
    emit hovered({}, false);
    QChartView::leaveEvent(event);
}

}  // namespace kestrin::ui
