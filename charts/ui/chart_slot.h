#pragma once
// ChartSlot: the owner of at most one chart window, with the operations that fill it. The main
// window holds four (gain, phase, position, velocity), the PID design dialog two. Every operation
// runs on the UI thread; all but OpenChart, IsChartOpen and CloseChart do nothing and answer
// false while the slot has no window. Destroying the slot closes its window.
#include <QObject>
#include <QPointer>
#include <QString>

#include "charts/graph_chart_file.h"

namespace kestrin::ui {

class ChartWindow;

class ChartSlot : public QObject {
    Q_OBJECT
public:
    // `windowName` becomes the object name of the windows the slot makes.
    explicit ChartSlot(QString windowName, QObject* parent = nullptr);
    ~ChartSlot() override;

    // Makes the window (hidden, with the sample content) when the slot has none: true then; false
    // when one existed, whose title stays.
    bool OpenChart(const QString& title);
    bool SetChartRows(int rows, int series);
    // Titles given as nullptr stay; the y axis is linear.
    bool SetChartAxes(const char* xTitle, const char* yTitle, bool logarithmicX);
    // Row and series from 1; the texts are read as numbers. False (nothing set) outside the grid.
    bool SetChartPoint(int row, int series, const char* x, const char* y);
    // The y axis fixed from `minimum` to `maximum` with `major` divisions of `minor` parts each.
    bool SetChartValueRange(double minimum, double maximum, int minorDivisions, int majorDivisions);
    bool ShowChart();
    // The window's top-left corner to (x, y) on the screen, keeping its size; shows it.
    bool MoveChart(int x, int y);
    bool IsChartOpen() const { return !window_.isNull(); }
    bool IsChartVisible() const;
    // Disables and destroys the window, emptying the slot.
    void CloseChart();

    // The whole content at once (a design's curves, a file read by its reader); the window's
    // title stays.
    bool SetChart(const ChartModel& chart);
    // What the window shows; nullptr without a window. Changes show after Redraw (or Show/Move).
    ChartModel* Chart();
    // Draws the content now rather than on the next pass of the event loop.
    bool Redraw();
    // "Compare" in the window's menu reads files of the chart's kind with this; without one it is
    // not offered.
    void SetCompareReader(ChartFileReader reader);
    ChartWindow* Window() const { return window_; }

signals:
    // The window was closed (through CloseChart or its close box).
    void closed();

private:
    QString windowName_;
    ChartFileReader compareReader_;
    QPointer<ChartWindow> window_;
};

}  // namespace kestrin::ui
