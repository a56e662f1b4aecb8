#pragma once
// A chart window: a top-level, resizable window holding one chart control that draws a
// ChartModel as x-y lines (width 1) with a legend, the model's marks and note lines, hollow
// circles on the points that are not to be trusted, and optionally an earlier file of the same
// kind ("compare") in dashed lines. Zoom, pan and the cursor read-out are the control's; the
// right button's menu resets the zoom, compares and exports PNG, SVG and CSV.
#include <QImage>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <vector>

#include "charts/chart_axes.h"
#include "charts/graph_chart_file.h"

class QChart;
class QGraphicsSimpleTextItem;
class QGraphicsLineItem;
class QGraphicsRectItem;
class QAbstractAxis;
class QXYSeries;

namespace kestrin::ui {

class ChartView;

class ChartWindow : public QWidget {
    Q_OBJECT
public:
    // 274 x 202 dialog units of the dialog font (8 point) in pixels.
    static constexpr int kInitialWidth = 411;
    static constexpr int kInitialHeight = 328;
    // The chart control's place: (8, 8), the window's frame less 24 wide and 42 high.
    static constexpr int kMargin = 8;
    static constexpr int kWidthLess = 24;
    static constexpr int kHeightLess = 42;

    // A new window with the sample content, drawn and fitted before it is first shown.
    explicit ChartWindow(const QString& title, QWidget* parent = nullptr);
    ~ChartWindow() override;

    ChartModel& Chart() { return chart_; }
    const std::optional<ChartModel>& Compared() const { return compared_; }
    ChartView* View() const { return view_; }

    // Draws the model on the next pass of the event loop (many changes, one drawing).
    void ScheduleRedraw();
    void Redraw();
    // The axes back to the whole of the data (or the fixed y range).
    void ResetZoom();
    // Zooms by `factor` (below 1: in) around the plot position `anchor`; a zoom out that covers
    // the whole view shows exactly the whole view again.
    void Zoom(QPointF anchor, double factor);
    // The texts of the tick labels an axis shows now, left to right or bottom to top.
    QStringList TickLabels(Qt::Orientation orientation) const;

    void SetCompareReader(ChartFileReader reader);
    // Overlays the chart that `file` holds; false (nothing changes) when the reader finds none.
    bool Compare(const std::filesystem::path& file);
    void ClearCompare();

    // The read-out at a plot position: per series the point nearest in x, "name: x, y".
    QStringList ReadOut(QPointF plotPosition) const;

    // The chart as the window shows it.
    QImage Render() const;
    bool SavePng(const QString& path) const;
    bool SaveSvg(const QString& path) const;
    bool SaveCsv(const QString& path) const;

signals:
    // The close box was pressed; the slot destroys the window.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // One series as the chart should draw it: its kind, look and points.
    struct SeriesSpec {
        enum Kind { kLine, kHollow, kMarks } kind;
        QList<QPointF> points;         // the points of marks and hollow circles
        std::vector<ChartPoint> line;  // the whole of a line; it is drawn thinned to the pixels shown
        QPen pen;
        QString name;
        bool inLegend;
        bool SameLook(const SeriesSpec& other) const;
    };
    struct Drawn {
        SeriesSpec spec;  // without the points of marks and hollow circles
        QXYSeries* series;
    };

    void MakeReadOut();
    void CollectSeries(const ChartModel& chart, bool compared, std::vector<SeriesSpec>& specs) const;
    void CollectMarks(std::vector<SeriesSpec>& specs);
    void DrawSeries(std::vector<SeriesSpec>& specs);
    static QXYSeries* MakeSeries(const SeriesSpec& spec);
    void MakeAxes();
    void ViewChanged();
    void ThinLines();
    void Retick();
    void PlaceLogLabels(const std::vector<double>& values, double step);
    void PlaceMarkLabels();
    void PlaceLegend();
    void ShowReadOut(QPointF plotPosition, bool inside);
    void ShowMenu(QPoint globalPosition);
    void AskCompare();
    void AskSave(const char* caption, const char* filter, bool (ChartWindow::*save)(const QString&) const);

    ChartModel chart_;
    std::optional<ChartModel> compared_;
    ChartFileReader compareReader_;
    bool redrawPending_ = false;
    QChart* qchart_ = nullptr;
    ChartView* view_ = nullptr;
    QAbstractAxis* xAxis_ = nullptr;
    QAbstractAxis* yAxis_ = nullptr;
    QGraphicsLineItem* crossLine_ = nullptr;
    QGraphicsRectItem* readOutBox_ = nullptr;
    QGraphicsSimpleTextItem* readOut_ = nullptr;
    std::vector<QGraphicsSimpleTextItem*> markLabels_;
    // Labels of a logarithmic axis zoomed inside a decade, where the axis itself labels nothing.
    std::vector<QGraphicsSimpleTextItem*> logLabels_;
    AxisSpan homeX_, homeY_;     // the whole view, as ResetZoom shows it
    bool followingView_ = false;  // inside ViewChanged: the changes it makes do not call it again
    std::vector<Drawn> drawn_;  // the chart's series, in the order of their specs
};

}  // namespace kestrin::ui
