/*
 * Holds at most one ChartWindow in a QPointer and forwards fill operations to it. Each setter
 * checks for a window, changes the window's ChartModel and schedules a redraw. Repeated calls
 * therefore cost one drawing on the next event-loop pass, while Show and Move draw at once. The
 * compare reader lives in the slot and is handed to every window it makes. CloseChart empties the
 * slot at once and leaves deletion to the event loop.
 */
#include "charts/ui/chart_slot.h"

#include "charts/ui/chart_window.h"
#include "charts/ui/window_frame.h"

namespace kestrin::ui {

ChartSlot::ChartSlot(QString windowName, QObject* parent) : QObject(parent), windowName_(std::move(windowName)) {}

// The QPointer is null once the window has been destroyed or after CloseChart, and deleting null
// does nothing.
ChartSlot::~ChartSlot() { delete window_; }

bool ChartSlot::OpenChart(const QString& title) {
    if (window_) return false;
    // The window has no parent: it is a top-level window owned by this slot.
    window_ = new ChartWindow(title);
    window_->setObjectName(windowName_);
    // Set before the window is ever shown, so its menu offers Compare from the start.
    window_->SetCompareReader(compareReader_);
    // The window's close box emits closeRequested, which runs CloseChart.
    connect(window_, &ChartWindow::closeRequested, this, &ChartSlot::CloseChart);
    return true;
}

bool ChartSlot::SetChartRows(int rows, int series) {
    if (!window_) return false;
    window_->Chart().SetRows(rows, series);
    // Several setters in a row share one redraw on the next event-loop pass.
    window_->ScheduleRedraw();
    return true;
}

bool ChartSlot::SetChartAxes(const char* xTitle, const char* yTitle, bool logarithmicX) {
    if (!window_) return false;
    window_->Chart().SetAxes(xTitle, yTitle, logarithmicX);
    window_->ScheduleRedraw();
    return true;
}

bool ChartSlot::SetChartPoint(int row, int series, const char* x, const char* y) {
    // Null texts are read as empty. When the point is outside the grid nothing is drawn again.
    if (!window_ || !window_->Chart().SetPointText(row, series, x ? x : "", y ? y : "")) return false;
    window_->ScheduleRedraw();
    return true;
}

bool ChartSlot::SetChartValueRange(double minimum, double maximum, int minorDivisions, int majorDivisions) {
    if (!window_) return false;
    window_->Chart().SetValueRange(minimum, maximum, minorDivisions, majorDivisions);
    window_->ScheduleRedraw();
    return true;
}

bool ChartSlot::ShowChart() {
    // Drawing now, before show, keeps a stale or empty frame from appearing first.
    if (!Redraw()) return false;
    window_->show();
    return true;
}

bool ChartSlot::MoveChart(int x, int y) {
    if (!Redraw()) return false;
    MoveFrameTo(window_, QPoint(x, y));
    window_->show();
    return true;
}

bool ChartSlot::IsChartVisible() const { return window_ && window_->isVisible(); }

// The close box arrives inside the window's own close event, so the window goes on the next pass
// of the event loop; the slot is empty at once.
void ChartSlot::CloseChart() {
    if (!window_) return;
    ChartWindow* window = window_;
    // The slot is emptied before hide and closed run, so any handler they trigger sees no window
    // and may open a new one.
    window_ = nullptr;
    window->setEnabled(false);
    window->hide();
    // deleteLater, because this may run inside the window's own closeEvent.
    window->deleteLater();
    emit closed();
}

bool ChartSlot::SetChart(const ChartModel& chart) {
    if (!window_) return false;
    window_->Chart() = chart;
    window_->ScheduleRedraw();
    return true;
}

// The pointer is valid only while the window lives. Its changes appear after Redraw.
ChartModel* ChartSlot::Chart() { return window_ ? &window_->Chart() : nullptr; }

bool ChartSlot::Redraw() {
    if (!window_) return false;
    window_->Redraw();
    return true;
}

void ChartSlot::SetCompareReader(ChartFileReader reader) {
    compareReader_ = std::move(reader);
    // A window that already exists gets the new reader too.
    if (window_) window_->SetCompareReader(compareReader_);
}

ChartWindow* ChartSlot::Window() const { return window_; }

}  // namespace kestrin::ui
