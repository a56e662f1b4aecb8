/*
 * Shows a ChartModel, and optionally a second compared model drawn dashed, in a top-level window
 * using Qt Charts. Redraw turns both models into SeriesSpec entries, either keeping the existing
 * QXYSeries and swapping points or rebuilding them all. It writes the notes into the title and
 * resets the zoom. Every range or plot-area change then reaches ViewChanged, which decimates lines
 * to pixel columns, sets nice ticks and places mark labels. The cursor read-out, mark labels and
 * log-axis labels are graphics items parented to the QChart. A context menu resets the zoom, loads
 * or clears a comparison, and saves PNG, SVG or CSV.
 */
#include "charts/ui/chart_window.h"

#include <QCategoryAxis>
#include <QChart>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <array>

#include "charts/chart_axes.h"
#include "charts/ui/chart_view.h"

namespace kestrin::ui {
namespace {

// Series colours in order; the design charts draw up to seven series.
const std::array<QColor, 7> kColours = {QColor(0x1f, 0x4e, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                                        QColor(0x94, 0x67, 0xbd), QColor(0xff, 0x7f, 0x0e), QColor(0x17, 0xbe, 0xcf),
                                        QColor(0x8c, 0x56, 0x4b)};
// Fill of the mark squares and colour of their labels.
const QColor kMarkColour(0x20, 0x20, 0x20);
// Pixel sizes: hollow circles mark untrusted points, and squares mark the chart's marks.
constexpr qreal kHollowSize = 7;
constexpr qreal kMarkSize = 8;
// Room for one tick label: the more room, the more nice numbers an axis shows.
constexpr qreal kPixelsPerXTick = 50;
constexpr qreal kPixelsPerYTick = 30;
constexpr qreal kLogLabelGap = 4;  // from the plot's bottom edge to the labels drawn under it

QString Utf8(const std::string& text) { return QString::fromStdString(text); }
QString Utf8(const char* text) { return QString::fromUtf8(text); }
// Five significant digits: 123456 shows as 1.2346e+05.
QString Number(double value) { return QString::number(value, 'g', 5); }

// Series are numbered from 1, and colours repeat after seven: series 9 gives (9-1)%7 = 1, the
// second colour.
QColor SeriesColour(int series) { return kColours[static_cast<size_t>(series - 1) % kColours.size()]; }

// Series drawn for the eye only stay out of the legend.
void HideFromLegend(QChart* chart, QAbstractSeries* series) {
    for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(false);
}

// Either side missing gives the other. {0,5} with {-2,3} gives {-2,5}.
std::optional<AxisSpan> Union(std::optional<AxisSpan> a, std::optional<AxisSpan> b) {
    if (!a) return b;
    if (!b) return a;
    return AxisSpan{std::min(a->low, b->low), std::max(a->high, b->high)};
}

// A span with room: equal ends are opened by one unit.
AxisSpan Opened(AxisSpan span) {
    // A single value 4 gives {3,5}, so an axis never gets a zero-width range.
    if (span.low == span.high) return {span.low - 1, span.high + 1};
    return span;
}

// A linear axis labelled at the values its ticks are given (SetTicks).
QCategoryAxis* LabelledAxis() {
    auto* axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    return axis;
}

void SetTicks(QCategoryAxis* axis, const std::vector<double>& ticks, double step) {
    // All old labels are removed first, so ticks do not pile up over repeated view changes.
    for (const QString& label : axis->categoriesLabels()) axis->remove(label);
    // The first category starts at the axis' current minimum.
    axis->setStartValue(axis->min());
    for (double tick : ticks) axis->append(Utf8(TickLabel(tick, step)), tick);
}

AxisSpan SpanOf(const QAbstractAxis* axis) {
    // A QCategoryAxis is a QValueAxis, so the linear axes used here take this branch.
    if (auto* value = qobject_cast<const QValueAxis*>(axis)) return {value->min(), value->max()};
    if (auto* log = qobject_cast<const QLogValueAxis*>(axis)) return {log->min(), log->max()};
    return {};
}

}  // namespace

ChartWindow::ChartWindow(const QString& title, QWidget* parent)
    : QWidget(parent, Qt::Window), chart_(title.toStdString()) {
    setWindowTitle(title);
    qchart_ = new QChart;
    qchart_->setMargins(QMargins(2, 2, 2, 2));
    qchart_->setBackgroundRoundness(0);
    qchart_->legend()->setAlignment(Qt::AlignBottom);
    QFont small = qchart_->titleFont();
    small.setPointSizeF(8);
    qchart_->setTitleFont(small);
    view_ = new ChartView(qchart_, this);
    view_->setObjectName("chart1011");
    MakeReadOut();
    connect(view_, &ChartView::hovered, this, &ChartWindow::ShowReadOut);
    connect(view_, &ChartView::resetRequested, this, &ChartWindow::ResetZoom);
    connect(view_, &ChartView::menuRequested, this, &ChartWindow::ShowMenu);
    connect(view_, &ChartView::zoomRequested, this, &ChartWindow::Zoom);
    // Resizing or a legend move changes the plot area, and the ticks and thinned lines must
    // follow.
    connect(qchart_, &QChart::plotAreaChanged, this, &ChartWindow::ViewChanged);
    resize(kInitialWidth, kInitialHeight);
    // The first Redraw calls MakeAxes, because xAxis_ is still null. From then on xAxis_ and
    // yAxis_ always exist.
    Redraw();
}

ChartWindow::~ChartWindow() = default;

// The cursor's line and the box with the nearest points, above everything else.
void ChartWindow::MakeReadOut() {
    // Parented to the QChart, the items move with it and die with it. Z-values 20 to 22 put them
    // above the mark labels at 10.
    crossLine_ = new QGraphicsLineItem(qchart_);
    crossLine_->setPen(QPen(QColor(0x60, 0x60, 0x60), 0, Qt::DotLine));
    crossLine_->setZValue(20);
    crossLine_->hide();
    readOutBox_ = new QGraphicsRectItem(qchart_);
    readOutBox_->setBrush(QColor(255, 255, 255, 225));
    readOutBox_->setPen(QPen(QColor(0xa0, 0xa0, 0xa0), 0));
    readOutBox_->setZValue(21);
    readOutBox_->hide();
    readOut_ = new QGraphicsSimpleTextItem(qchart_);
    readOut_->setZValue(22);
    readOut_->setBrush(QColor(0x10, 0x10, 0x10));
    readOut_->hide();
}

void ChartWindow::ScheduleRedraw() {
    // Many setter calls queue only one timer. A direct Redraw clears the flag, and the queued call
    // then does nothing.
    if (redrawPending_) return;
    redrawPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (redrawPending_) Redraw();
    });
}

void ChartWindow::Redraw() {
    redrawPending_ = false;
    setWindowTitle(Utf8(chart_.WindowTitle()));
    // The read-out described the old data, so it is hidden.
    ShowReadOut({}, false);
    // Mark labels are rebuilt by CollectMarks on every redraw.
    for (QGraphicsSimpleTextItem* label : markLabels_) delete label;
    markLabels_.clear();
    // Axes are rebuilt only on the first draw or when the model's log setting no longer matches
    // the x axis type.
    if (!xAxis_ || chart_.LogarithmicX() != static_cast<bool>(qobject_cast<QLogValueAxis*>(xAxis_))) MakeAxes();
    xAxis_->setTitleText(Utf8(chart_.XTitle()));
    yAxis_->setTitleText(Utf8(chart_.YTitle()));
    std::vector<SeriesSpec> specs;
    CollectSeries(chart_, false, specs);
    // Compared series come after the chart's own, so the legend lists them last and drawn_.front()
    // is always the chart's own series when it has any.
    if (compared_) CollectSeries(*compared_, true, specs);
    CollectMarks(specs);
    DrawSeries(specs);
    QStringList notes;
    if (chart_.IsSample()) notes << Utf8(kSampleMark);
    // The title is rich text: blanks that part the figures of a line must not collapse.
    for (const std::string& line : chart_.Notes())
        notes << Utf8(line).toHtmlEscaped().replace(QStringLiteral("  "), QStringLiteral("&nbsp;&nbsp;"));
    qchart_->setTitle(notes.join(QStringLiteral("<br>")));
    PlaceLegend();
    // Every redraw returns the view to the whole data; a zoom does not survive new content.
    ResetZoom();
}

// The axes for the current model: logarithmic or linear x, linear y. Series attached to the old
// ones are dropped with them.
void ChartWindow::MakeAxes() {
    // The series go first, because they are attached to the axes being deleted. drawn_ must be
    // emptied with them, so DrawSeries then rebuilds.
    qchart_->removeAllSeries();
    drawn_.clear();
    for (QAbstractAxis* axis : qchart_->axes()) {
        qchart_->removeAxis(axis);
        delete axis;
    }
    if (chart_.LogarithmicX()) {
        auto* x = new QLogValueAxis;
        x->setBase(10);
        x->setLabelFormat(QStringLiteral("%g"));
        x->setMinorTickCount(-1);
        xAxis_ = x;
    } else {
        xAxis_ = LabelledAxis();
    }
    yAxis_ = LabelledAxis();
    qchart_->addAxis(xAxis_, Qt::AlignBottom);
    qchart_->addAxis(yAxis_, Qt::AlignLeft);
    for (QAbstractAxis* axis : {xAxis_, yAxis_}) {
        // rangeChanged from zooms, pans and ResetZoom drives ViewChanged. A category axis is
        // caught by the QValueAxis cast.
        if (auto* value = qobject_cast<QValueAxis*>(axis)) connect(value, &QValueAxis::rangeChanged, this, &ChartWindow::ViewChanged);
        if (auto* log = qobject_cast<QLogValueAxis*>(axis)) connect(log, &QLogValueAxis::rangeChanged, this, &ChartWindow::ViewChanged);
    }
}

// The ticks, the thinned lines and the mark labels follow every change of the view: zoom, pan,
// a new size.
void ChartWindow::ViewChanged() {
    // The flag stops re-entry from range or plot-area signals fired while following. ResetZoom
    // also sets it to batch its own changes. Before the axes exist there is nothing to follow.
    if (followingView_ || !xAxis_) return;
    followingView_ = true;
    ThinLines();
    Retick();
    PlaceMarkLabels();
    followingView_ = false;
}

// Each line drawn with what its pixel columns show (their extremes); the model keeps the whole.
void ChartWindow::ThinLines() {
    // One column per pixel, rounded up: a plot 600.4 pixels wide gives 601.
    const int columns = static_cast<int>(std::ceil(qchart_->plotArea().width()));
    const AxisSpan visible = SpanOf(xAxis_);
    for (Drawn& drawn : drawn_) {
        if (drawn.spec.kind != SeriesSpec::kLine) continue;
        const std::vector<ChartPoint> shown =
            columns > 0 ? DecimateToColumns(drawn.spec.line, visible, columns, chart_.LogarithmicX()) : drawn.spec.line;
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(shown.size()));
        for (const ChartPoint& p : shown) points.append(QPointF(p.x, p.y));
        drawn.series->replace(points);
    }
}

// Ticks at nice numbers of what is shown. The fixed y range of an angle chart keeps its own
// divisions while it is shown whole.
void ChartWindow::Retick() {
    const QRectF plot = qchart_->plotArea();
    // At least three ticks: a plot 400 pixels wide asks for 8 x ticks, and one 100 pixels wide
    // asks for 3 rather than 2.
    const int xTicks = std::max(3, static_cast<int>(plot.width() / kPixelsPerXTick));
    const int yTicks = std::max(3, static_cast<int>(plot.height() / kPixelsPerYTick));
    if (auto* x = qobject_cast<QCategoryAxis*>(xAxis_)) {
        const AxisSpan span = SpanOf(x);
        SetTicks(x, NiceTicks(span, xTicks), NiceStep(span, xTicks));
    } else if (auto* log = qobject_cast<QLogValueAxis*>(xAxis_)) {
        const LogTicks ticks = LogAxisTicks(SpanOf(log), xTicks);
        // Inside a decade the axis labels nothing; its labels stay (unseen) to keep their room.
        const QBrush brush = ticks.decades ? yAxis_->labelsBrush() : QBrush(Qt::transparent);
        if (log->labelsBrush() != brush) log->setLabelsBrush(brush);
        PlaceLogLabels(ticks.decades ? std::vector<double>() : ticks.values, ticks.step);
    }
    auto* y = qobject_cast<QCategoryAxis*>(yAxis_);
    const AxisSpan span = SpanOf(y);
    const std::optional<ChartValueRange>& fixed = chart_.ValueRange();
    // Exact equality holds only while ResetZoom's fixed range is shown unzoomed. For the phase
    // chart, 6 divisions of -180..180 give a step of 60 and seven ticks.
    if (fixed && span.low == fixed->minimum && span.high == fixed->maximum) {
        // At least one division, so the step never divides by zero.
        const int divisions = std::max(fixed->majorDivisions, 1);
        const double step = (fixed->maximum - fixed->minimum) / divisions;
        std::vector<double> ticks;
        for (int i = 0; i <= divisions; ++i) ticks.push_back(fixed->minimum + i * step);
        SetTicks(y, ticks, step);
    } else {
        SetTicks(y, NiceTicks(span, yTicks), NiceStep(span, yTicks));
    }
}

// Below the plot, centred on their values, where the axis would write its own.
void ChartWindow::PlaceLogLabels(const std::vector<double>& values, double step) {
    for (QGraphicsSimpleTextItem* label : logLabels_) delete label;
    logLabels_.clear();
    // Positions are mapped through a series, so with none drawn there are no labels.
    if (values.empty() || drawn_.empty()) return;
    const QRectF plot = qchart_->plotArea();
    for (double value : values) {
        auto* label = new QGraphicsSimpleTextItem(Utf8(TickLabel(value, step)), qchart_);
        label->setFont(xAxis_->labelsFont());
        label->setBrush(yAxis_->labelsBrush());
        // The series' x mapping gives the pixel column; the y value is only needed to form a
        // point.
        const qreal at = qchart_->mapToPosition(QPointF(value, SpanOf(yAxis_).low), drawn_.front().series).x();
        label->setPos(at - label->boundingRect().width() / 2, plot.bottom() + kLogLabelGap);
        // One pixel of slack keeps labels exactly at an edge from vanishing by rounding.
        label->setVisible(at >= plot.left() - 1 && at <= plot.right() + 1);
        logLabels_.push_back(label);
    }
}

void ChartWindow::Zoom(QPointF anchor, double factor) {
    if (drawn_.empty()) return;
    // The anchor pixel becomes data values through the first drawn series, which is attached to
    // both axes.
    const QPointF value = qchart_->mapToValue(anchor, drawn_.front().series);
    const AxisSpan x = ZoomSpan(SpanOf(xAxis_), value.x(), factor, homeX_, chart_.LogarithmicX());
    const AxisSpan y = ZoomSpan(SpanOf(yAxis_), value.y(), factor, homeY_, false);
    // Setting the ranges emits rangeChanged, so ViewChanged thins and reticks for the new view.
    xAxis_->setRange(x.low, x.high);
    yAxis_->setRange(y.low, y.high);
}

// Category axes give their own labels. A log axis gives the visible labels placed inside a decade,
// else its decade values from LogAxisTicks.
QStringList ChartWindow::TickLabels(Qt::Orientation orientation) const {
    QAbstractAxis* axis = orientation == Qt::Horizontal ? xAxis_ : yAxis_;
    if (auto* categories = qobject_cast<QCategoryAxis*>(axis)) return categories->categoriesLabels();
    QStringList labels;
    for (const QGraphicsSimpleTextItem* label : logLabels_)
        if (label->isVisible()) labels << label->text();
    if (!labels.isEmpty()) return labels;
    const LogTicks ticks = LogAxisTicks(SpanOf(axis), 2);
    for (double value : ticks.decades ? ticks.values : std::vector<double>()) labels << Utf8(TickLabel(value, ticks.step));
    return labels;
}

void ChartWindow::CollectSeries(const ChartModel& chart, bool compared, std::vector<SeriesSpec>& specs) const {
    // Series are numbered from 1.
    for (int s = 1; s <= chart.Series(); ++s) {
        const QPen pen(SeriesColour(s), 1, compared ? Qt::DashLine : Qt::SolidLine);
        const QString name = Utf8(chart.SeriesName(s)) + (compared ? Utf8(" (比較)") : QString());
        QList<QPointF> untrusted;
        std::vector<std::vector<ChartPoint>> runs = LineRuns(chart, s);
        // Only the first run of a series carries its legend entry, so a series split into several
        // runs is listed once.
        if (runs.empty()) runs.emplace_back();  // an empty series still has its place in the legend
        for (size_t r = 0; r < runs.size(); ++r) {
            // An unnamed series is drawn but has nothing to say in the legend.
            for (const ChartPoint& p : runs[r])
                if (!p.trusted) untrusted.append(QPointF(p.x, p.y));
            specs.push_back({SeriesSpec::kLine, {}, std::move(runs[r]), pen, name, r == 0 && !chart.SeriesName(s).empty()});
        }
        // Untrusted points from all runs form one hollow-circle scatter in the series' colour,
        // kept out of the legend.
        if (!untrusted.isEmpty()) specs.push_back({SeriesSpec::kHollow, std::move(untrusted), {}, QPen(SeriesColour(s), 1), {}, false});
    }
}

void ChartWindow::CollectMarks(std::vector<SeriesSpec>& specs) {
    if (chart_.Marks().empty()) return;
    // The name "marks" becomes the scatter's object name, which is how PlaceMarkLabels finds it.
    // Labels are made in the order of Marks(), one per mark.
    SeriesSpec marks{SeriesSpec::kMarks, {}, {}, QPen(Qt::white, 1), QStringLiteral("marks"), false};
    for (const ChartMark& mark : chart_.Marks()) {
        marks.points.append(QPointF(mark.x, mark.y));
        auto* label = new QGraphicsSimpleTextItem(Utf8(mark.label), qchart_);
        label->setBrush(kMarkColour);
        label->setZValue(10);
        markLabels_.push_back(label);
    }
    specs.push_back(std::move(marks));
}

bool ChartWindow::SeriesSpec::SameLook(const SeriesSpec& other) const {
    // Points are not compared: two specs with the same look can share a series with new points.
    return kind == other.kind && pen == other.pen && name == other.name && inLegend == other.inLegend;
}

// Series whose look is unchanged get their new points in place: rebuilding every series and its
// legend marker costs far more than the points themselves (a live design redraws on each key).
void ChartWindow::DrawSeries(std::vector<SeriesSpec>& specs) {
    // A series is reused only when the count is the same and each spec keeps its kind, pen, name
    // and legend flag in order.
    const bool sameLooks = drawn_.size() == specs.size() &&
                           std::equal(specs.begin(), specs.end(), drawn_.begin(),
                                      [](const SeriesSpec& s, const Drawn& d) { return s.SameLook(d.spec); });
    if (sameLooks) {
        for (size_t i = 0; i < specs.size(); ++i) {
            // Line specs carry no points, so this empties the line. The ViewChanged that follows
            // at the end of Redraw refills it from spec.line.
            drawn_[i].series->replace(specs[i].points);
            drawn_[i].spec.line = std::move(specs[i].line);
        }
        return;
    }
    qchart_->removeAllSeries();
    drawn_.clear();
    for (SeriesSpec& spec : specs) {
        QXYSeries* series = MakeSeries(spec);
        qchart_->addSeries(series);
        // A series can be attached to axes only after it is added to the chart.
        series->attachAxis(xAxis_);
        series->attachAxis(yAxis_);
        // Legend markers exist only once the series is in the chart, so hiding comes after
        // addSeries.
        if (!spec.inLegend) HideFromLegend(qchart_, series);
        spec.points.clear();  // the series holds them; a line is drawn from spec.line
        drawn_.push_back({std::move(spec), series});
    }
}

QXYSeries* ChartWindow::MakeSeries(const SeriesSpec& spec) {
    if (spec.kind == SeriesSpec::kLine) {
        auto* line = new QLineSeries;  // its points come with ThinLines
        line->setPen(spec.pen);
        line->setName(spec.name);
        return line;
    }
    auto* scatter = new QScatterSeries;
    scatter->replace(spec.points);
    scatter->setPen(spec.pen);
    if (spec.kind == SeriesSpec::kHollow) {
        scatter->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        scatter->setMarkerSize(kHollowSize);
        scatter->setBrush(Qt::white);
    } else {
        // This object name is how PlaceMarkLabels finds the marks series.
        scatter->setObjectName(spec.name);
        scatter->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
        scatter->setMarkerSize(kMarkSize);
        scatter->setBrush(kMarkColour);
    }
    return scatter;
}

// Each label beside its mark; a mark outside the plot area (zoomed away) hides its label.
void ChartWindow::PlaceMarkLabels() {
    const QList<QAbstractSeries*> all = qchart_->series();
    const auto marks = std::find_if(all.begin(), all.end(), [](QAbstractSeries* s) { return s->objectName() == "marks"; });
    if (marks == all.end()) return;
    const QRectF plot = qchart_->plotArea();
    for (size_t i = 0; i < markLabels_.size(); ++i) {
        // markLabels_ and Marks() come from the same CollectMarks pass, so index i matches.
        const ChartMark& mark = chart_.Marks()[i];
        const QPointF at = qchart_->mapToPosition(QPointF(mark.x, mark.y), *marks);
        QGraphicsSimpleTextItem* label = markLabels_[i];
        label->setVisible(plot.contains(at));
        const QRectF box = label->boundingRect();
        // Right of the mark and above it, turned inwards at the plot's right and top edges.
        const qreal x = at.x() + 6 + box.width() > plot.right() ? at.x() - 6 - box.width() : at.x() + 6;
        const qreal y = at.y() - 4 - box.height() < plot.top() ? at.y() + 4 : at.y() - 4 - box.height();
        label->setPos(x, y);
    }
}

void ChartWindow::ResetZoom() {
    followingView_ = true;  // one ViewChanged at the end, not one per range set
    // Clears the QChart's own zoom, such as from the rubber band, before the ranges are set.
    qchart_->zoomReset();
    const std::optional<AxisSpan> xs = Union(SpanX(chart_), compared_ ? SpanX(*compared_) : std::nullopt);
    if (auto* log = qobject_cast<QLogValueAxis*>(xAxis_)) {
        // With no data the log axis shows the decade from 1 to 10.
        const AxisSpan decades = xs ? DecadeSpan(*xs) : AxisSpan{1, 10};
        log->setRange(decades.low, decades.high);
    } else if (auto* linear = qobject_cast<QValueAxis*>(xAxis_)) {
        // The x axis is a QCategoryAxis and so takes this branch. With no data it shows 0 to 1
        // before nice numbers.
        const AxisSpan span = Opened(xs.value_or(AxisSpan{0, 1}));
        linear->setRange(span.low, span.high);
        linear->applyNiceNumbers();
    }
    // The y axis is always a QCategoryAxis, so this cast never gives null.
    auto* y = qobject_cast<QValueAxis*>(yAxis_);
    if (const std::optional<ChartValueRange>& fixed = chart_.ValueRange()) {
        y->setRange(fixed->minimum, fixed->maximum);
        // Six major divisions give seven ticks.
        y->setTickCount(std::max(fixed->majorDivisions, 1) + 1);
        // Two parts per division need one minor line between major ticks.
        y->setMinorTickCount(std::max(fixed->minorDivisions - 1, 0));
    } else {
        const AxisSpan span = Opened(Union(SpanY(chart_), compared_ ? SpanY(*compared_) : std::nullopt).value_or(AxisSpan{0, 1}));
        // Adds 5% of the span on each side: data from -2 to 8 becomes -2.5 to 8.5 before nice
        // numbers.
        const double room = (span.high - span.low) * 0.05;
        y->setRange(span.low - room, span.high + room);
        y->setTickCount(5);
        y->setMinorTickCount(0);
        y->applyNiceNumbers();
    }
    // Recorded after nice numbers settle, these are the spans passed to ZoomSpan as home.
    homeX_ = SpanOf(xAxis_);
    homeY_ = SpanOf(yAxis_);
    followingView_ = false;
    // Cleared first, so this single call is not suppressed by the flag.
    ViewChanged();
}

void ChartWindow::SetCompareReader(ChartFileReader reader) { compareReader_ = std::move(reader); }

bool ChartWindow::Compare(const std::filesystem::path& file) {
    if (!compareReader_) return false;
    std::optional<ChartModel> other = compareReader_(file);
    // A failed read keeps the previous comparison.
    if (!other) return false;
    compared_ = std::move(other);
    Redraw();
    return true;
}

void ChartWindow::ClearCompare() {
    compared_.reset();
    Redraw();
}

QStringList ChartWindow::ReadOut(QPointF plotPosition) const {
    QStringList lines;
    const QList<QAbstractSeries*> series = qchart_->series();
    if (series.isEmpty()) return lines;
    // The cursor's x is read through the first series, in data units.
    const QPointF value = qchart_->mapToValue(plotPosition, series.front());
    const auto describe = [&](const ChartModel& chart, const QString& suffix) {
        for (int s = 1; s <= chart.Series(); ++s) {
            const std::vector<ChartPoint> points = chart.SeriesPoints(s);
            // The chart's own log setting decides nearness for the compared model too.
            const std::optional<size_t> i = NearestByX(points, value.x(), chart_.LogarithmicX());
            if (!i) continue;
            // One line per series: name, suffix, then the nearest point's x and y.
            lines << QStringLiteral("%1%2: %3, %4").arg(Utf8(chart.SeriesName(s)), suffix, Number(points[*i].x), Number(points[*i].y));
        }
    };
    describe(chart_, {});
    if (compared_) describe(*compared_, Utf8(" (比較)"));
    return lines;
}

void ChartWindow::ShowReadOut(QPointF plotPosition, bool inside) {
    // Outside the plot the list stays empty, which hides all three items.
    const QStringList lines = inside ? ReadOut(plotPosition) : QStringList();
    if (lines.isEmpty()) {
        crossLine_->hide();
        readOutBox_->hide();
        readOut_->hide();
        return;
    }
    const QRectF plot = qchart_->plotArea();
    crossLine_->setLine(plotPosition.x(), plot.top(), plotPosition.x(), plot.bottom());
    crossLine_->show();
    readOut_->setText(lines.join('\n'));
    const QRectF box = readOut_->boundingRect();
    // Beside the cursor, on the side with room.
    const qreal x = plotPosition.x() + 10 + box.width() > plot.right() ? plotPosition.x() - 10 - box.width() : plotPosition.x() + 10;
    // The box is kept inside the plot vertically; when it is taller than the plot, it starts at
    // the plot's top.
    readOut_->setPos(x, std::clamp(plotPosition.y() + 10, plot.top(), std::max(plot.top(), plot.bottom() - box.height())));
    // The frame pads the text by 4 pixels at the sides and 2 at top and bottom.
    readOutBox_->setRect(QRectF(readOut_->pos(), box.size()).adjusted(-4, -2, 4, 2));
    readOutBox_->show();
    readOut_->show();
}

void ChartWindow::ShowMenu(QPoint globalPosition) {
    QMenu menu(this);
    menu.setObjectName("chartMenu");
    connect(menu.addAction(Utf8("全体表示\tHome")), &QAction::triggered, this, &ChartWindow::ResetZoom);
    menu.addSeparator();
    QAction* compare = menu.addAction(Utf8("比較ﾌｧｲﾙを開く..."));
    // The item is greyed out rather than removed when no reader was given.
    compare->setEnabled(static_cast<bool>(compareReader_));
    connect(compare, &QAction::triggered, this, &ChartWindow::AskCompare);
    QAction* clear = menu.addAction(Utf8("比較を消す"));
    clear->setEnabled(compared_.has_value());
    connect(clear, &QAction::triggered, this, &ChartWindow::ClearCompare);
    menu.addSeparator();
    connect(menu.addAction(Utf8("PNGで保存...")), &QAction::triggered, this,
            [this] { AskSave("PNGで保存", "PNG (*.png)", &ChartWindow::SavePng); });
    connect(menu.addAction(Utf8("SVGで保存...")), &QAction::triggered, this,
            [this] { AskSave("SVGで保存", "SVG (*.svg)", &ChartWindow::SaveSvg); });
    connect(menu.addAction(Utf8("CSVで保存...")), &QAction::triggered, this,
            [this] { AskSave("CSVで保存", "CSV (*.csv)", &ChartWindow::SaveCsv); });
    // The menu is modal and local: its actions run before exec returns.
    menu.exec(globalPosition);
}

void ChartWindow::AskCompare() {
    const QString path = QFileDialog::getOpenFileName(this, Utf8("比較ﾌｧｲﾙを開く"), {}, Utf8("ﾃｷｽﾄ (*.txt);;すべてのﾌｧｲﾙ (*)"),
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    // A cancelled dialog gives an empty path and no message; only a failed read warns.
    if (path.isEmpty() || Compare(path.toStdString())) return;
    QMessageBox::warning(this, windowTitle(), Utf8("比較するﾌｧｲﾙを読めません。\n") + path);
}

void ChartWindow::AskSave(const char* caption, const char* filter, bool (ChartWindow::*save)(const QString&) const) {
    const QString path = QFileDialog::getSaveFileName(this, Utf8(caption), {}, Utf8(filter), nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    // Calls the chosen save method through its member pointer; cancelling does nothing.
    if (path.isEmpty() || (this->*save)(path)) return;
    QMessageBox::warning(this, windowTitle(), Utf8("ﾌｧｲﾙを保存できません。\n") + path);
}

// grab captures the view as shown, overlays included.
QImage ChartWindow::Render() const { return view_->grab().toImage(); }

bool ChartWindow::SavePng(const QString& path) const { return Render().save(path, "PNG"); }

bool ChartWindow::SaveSvg(const QString& path) const {
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(view_->size());
    svg.setViewBox(view_->rect());
    svg.setTitle(windowTitle());
    QPainter painter;
    // If the file cannot be opened for the SVG, begin fails and nothing is drawn.
    if (!painter.begin(&svg)) return false;
    view_->render(&painter);
    return painter.end();
}

bool ChartWindow::SaveCsv(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const std::string text = FormatChartCsv(chart_);
    // Succeeds only when every byte was written and the flush worked.
    return file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) && file.flush();
}

void ChartWindow::closeEvent(QCloseEvent* event) {
    // The window accepts its close; ChartSlot::CloseChart, reached through closeRequested, hides
    // it and deletes it later.
    event->accept();
    emit closeRequested();
}

// The chart keeps 8 pixels to the window's top and left; its size follows the window's frame. A
// desktop whose title bar is taller than the rule allows for would push the chart's bottom (its
// legend) out of the window: the chart then ends 8 pixels above the bottom instead.
void ChartWindow::resizeEvent(QResizeEvent* event) {
    const QSize frame = frameGeometry().size();
    // The smaller of the frame-based size and the client size less both margins keeps the view
    // inside the window. The max(..., 0) below keeps tiny windows from giving negative sizes.
    const int width = std::min(frame.width() - kWidthLess, this->width() - 2 * kMargin);
    const int height = std::min(frame.height() - kHeightLess, this->height() - 2 * kMargin);
    view_->setGeometry(kMargin, kMargin, std::max(width, 0), std::max(height, 0));
    // A new width can move the legend between the bottom and the side.
    PlaceLegend();
    QWidget::resizeEvent(event);
}

// Below the plot while every entry fits on one line there, else beside it, one entry a line: the
// legend never cuts a name short.
void ChartWindow::PlaceLegend() {
    QLegend* legend = qchart_->legend();
    const QFontMetrics metrics(legend->font());
    int needed = 0;
    for (const Drawn& drawn : drawn_)
        if (drawn.spec.inLegend) needed += metrics.horizontalAdvance(drawn.spec.name) + 2 * metrics.height() + 8;
    const Qt::Alignment side = needed <= view_->width() - 16 ? Qt::AlignBottom : Qt::AlignRight;
    // Set only on a change, since a new alignment relayouts the chart.
    if (legend->alignment() != side) legend->setAlignment(side);
}

}  // namespace kestrin::ui
