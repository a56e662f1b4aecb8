/*
 * Runs a tuning round on a worker thread behind a modal dialog. Start snapshots result_ and the
 * options, then runs Prepare, Apply or Restore on a new thread. Progress reports and the final
 * result come back through queued invokeMethod calls, so OnProgress and OnFinished run on the
 * dialog's thread. OnFinished joins the thread, stores the result, redraws the charts and figure
 * texts, and recomputes which buttons are enabled. The atomic `cancel_` is shared with the round
 * through its options. `closeWhenDone_` makes a finished round close the dialog.
 */
#include "app/ui/tune_round_dialog.h"

#include <QChart>
#include <QChartView>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>

#include "app/drive_round.h"

namespace kestrin {
namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// The stage's name as the dialog's progress line shows it.
const char* StageLabel(RoundStage stage) {
    switch (stage) {
        case RoundStage::Save: return "保存";
        case RoundStage::Check: return "発振の確認";
        case RoundStage::Measure: return "測定";
        case RoundStage::Tune: return "調整";
        case RoundStage::Apply: return "書込み";
        case RoundStage::Verify: return "確認";
        case RoundStage::Restore: return "元に戻す";
        case RoundStage::Done: return "完了";
    }
    // An enum value outside the listed cases gives an empty label.
    return "";
}

QDoubleSpinBox* Spin(const char* name, double low, double high, double value, int decimals) {
    // The spin box is created without a parent; the layout reparents it to the dialog.
    auto* s = new QDoubleSpinBox;
    s->setObjectName(name);
    s->setRange(low, high);
    s->setDecimals(decimals);
    s->setValue(value);
    return s;
}

// Returns the chart and hands its view back through `view`. The view takes the chart.
QChart* MakeChart(QChartView*& view, const char* name, const char* title) {
    auto* chart = new QChart;
    chart->setTitle(Utf8(title));
    chart->legend()->setAlignment(Qt::AlignBottom);
    view = new QChartView(chart);
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(360, 240);
    return chart;
}

// Replaces the chart's lines: one per (name, points) given, on a log or linear x axis.
void ShowLines(QChart* chart, const std::vector<std::pair<QString, QList<QPointF>>>& lines, bool logX,
               const char* xTitle, const char* yTitle) {
    chart->removeAllSeries();
    // removeAxis gives the axis back to the caller, so it is deleted here to avoid leaking one
    // axis pair per redraw.
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    QAbstractAxis* x = nullptr;
    if (logX) {
        auto* axis = new QLogValueAxis;
        axis->setBase(10);
        axis->setLabelFormat("%g");
        x = axis;
    } else {
        x = new QValueAxis;
    }
    x->setTitleText(Utf8(xTitle));
    auto* y = new QValueAxis;
    y->setTitleText(Utf8(yTitle));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // The y range covers all plotted points, padded on each side by 5 % of (span + 1). For
    // example, −20..10 pads by 1.55 and becomes −21.55..11.55. The +1 keeps the padding nonzero
    // for a flat line, so 3..3 becomes 2.95..3.05.
    double low = 0, high = 0;
    bool any = false;
    for (const auto& [name, points] : lines) {
        // An empty line gets no series and no legend entry.
        if (points.isEmpty()) continue;
        auto* series = new QLineSeries;
        series->setName(name);
        series->append(points);
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
        for (const QPointF& p : points) {
            low = any ? std::min(low, p.y()) : p.y();
            high = any ? std::max(high, p.y()) : p.y();
            any = true;
        }
    }
    // With no points at all, the y axis keeps its default range.
    if (any) y->setRange(low - 0.05 * (high - low + 1), high + 0.05 * (high - low + 1));
}

QList<QPointF> GainPoints(const Characteristic& c) {
    QList<QPointF> points;
    for (size_t k = 0; k < c.Points(); ++k) {
        // A log x axis cannot place a frequency of 0 or below. Non-finite gains are dropped as
        // well.
        if (c.frequency[k] > 0 && std::isfinite(c.gainDb[k])) points.append({c.frequency[k], c.gainDb[k]});
    }
    return points;
}

// The step from where it was commanded, in ms and counts moved.
QList<QPointF> StepPoints(const RoundFigures& f) {
    QList<QPointF> points;
    if (!f.step || f.step->value.empty()) return points;
    // X is the time in ms since the sample where the step starts, and y is the movement relative
    // to that sample. With ts 0.0005, the fourth sample after the start lies at 2 ms.
    const size_t at = TraceStepStart(*f.step);
    for (size_t k = at; k < f.step->value.size(); ++k)
        points.append({1000 * f.ts * static_cast<double>(k - at), f.step->value[k] - f.step->value[at]});
    return points;
}

}  // namespace

QString FiguresText(const char* title, const std::optional<DriveDesign>& design, const RoundFigures& f) {
    // The title, then the design's description, or "-" when there is no design.
    QString text = Utf8(title) + (design ? QString::fromStdString(DescribeDriveDesign(*design)) : QStringLiteral("-"));
    if (f.margins) {
        for (const std::string& line : DescribeStabilityMargins(*f.margins))
            text += QStringLiteral("\n  ") + QString::fromStdString(line);
    }
    if (f.metrics) {
        const StepMetrics& m = *f.metrics;
        const double ms = 1000 * f.ts;
        // Rise and settling times are counted in samples and shown in ms, or as "-" when unknown.
        // For example, 12 samples at ts 0.001 show as 12.0 ms.
        text += QString::asprintf("\n  step %.0f: rise %s, overshoot %.1f %%, settling %s, IAE %.3f", m.step,
                                  m.riseSamples ? qPrintable(QString::asprintf("%.1f ms", *m.riseSamples * ms)) : "-",
                                  m.overshootPercent,
                                  m.settlingSamples ? qPrintable(QString::asprintf("%.1f ms", *m.settlingSamples * ms)) : "-",
                                  f.stepIae);
    }
    return text;
}

TuneRoundDialog::TuneRoundDialog(QWidget* parent, TuneRoundLinks links)
    : QDialog(parent), links_(std::move(links)) {
    setObjectName("tuneRoundDialog");
    setWindowTitle(Utf8("自動調整"));
    setModal(true);
    // The spin boxes start at the defaults of a default-constructed TuneTargets.
    const TuneTargets defaults;
    pm_ = Spin("targetPhaseMargin", 1, 179, defaults.phaseMarginDeg, 0);
    gm_ = Spin("targetGainMargin", 0.1, 60, defaults.gainMarginDb, 1);
    ms_ = Spin("targetMs", 1.01, 100, defaults.maxSensitivity, 2);
    auto* targets = new QFormLayout;
    targets->addRow(Utf8("位相余裕 [deg] ≧"), pm_);
    targets->addRow(Utf8("ゲイン余裕 [dB] ≧"), gm_);
    targets->addRow(Utf8("Ms ≦"), ms_);

    stage_ = new QLabel;
    stage_->setObjectName("stageLine");
    bar_ = new QProgressBar;
    bar_->setObjectName("measureBar");
    // Range 0..1 at value 0 shows an empty bar until a sweep report sets the real range.
    bar_->setRange(0, 1);
    bar_->setValue(0);
    log_ = new QPlainTextEdit;
    log_->setObjectName("stageLog");
    log_->setReadOnly(true);
    log_->setMinimumHeight(110);

    QChartView* bodeView = nullptr;
    QChartView* stepView = nullptr;
    bode_ = MakeChart(bodeView, "bodeChart", "推定ループのゲイン");
    step_ = MakeChart(stepView, "stepChart", "ステップ応答");
    before_ = new QLabel;
    before_->setObjectName("beforeFigures");
    after_ = new QLabel;
    after_->setObjectName("afterFigures");
    for (QLabel* l : {before_, after_}) {
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        l->setWordWrap(true);
    }

    start_ = new QPushButton(Utf8("開始"));
    start_->setObjectName("startButton");
    cancel_button_ = new QPushButton(Utf8("中止"));
    cancel_button_->setObjectName("cancelButton");
    write_ = new QPushButton(Utf8("ﾄﾞﾗｲﾌﾞへ書込み"));
    write_->setObjectName("writeButton");
    restore_ = new QPushButton(Utf8("元に戻す"));
    restore_->setObjectName("restoreButton");
    close_ = new QPushButton(Utf8("閉じる"));
    close_->setObjectName("closeButton");
    connect(start_, &QPushButton::clicked, this, [this] { Start(Work::Prepare); });
    connect(cancel_button_, &QPushButton::clicked, this, [this] {
        // The round reads `cancel_` through its options. Interrupt wakes the drive so a waiting
        // call returns early.
        cancel_ = 1;
        if (links_.drive) links_.drive->Interrupt();
    });
    connect(write_, &QPushButton::clicked, this, [this] {
        // The confirmation from the links is used when one is given; otherwise a Yes/No message
        // box asks.
        const bool yes = links_.confirmWrite ? links_.confirmWrite(this)
                                             : QMessageBox::question(this, Utf8("自動調整"),
                                                                     Utf8("調整したゲインとフィルタをドライブへ書き込みますか？")) ==
                                                   QMessageBox::Yes;
        if (yes) Start(Work::Apply);
    });
    connect(restore_, &QPushButton::clicked, this, [this] { Start(Work::Restore); });
    connect(close_, &QPushButton::clicked, this, &TuneRoundDialog::reject);

    auto* top = new QHBoxLayout;
    top->addLayout(targets);
    auto* progress = new QVBoxLayout;
    progress->addWidget(stage_);
    progress->addWidget(bar_);
    progress->addWidget(log_);
    top->addLayout(progress, 1);
    auto* charts = new QGridLayout;
    charts->addWidget(bodeView, 0, 0);
    charts->addWidget(stepView, 0, 1);
    charts->addWidget(before_, 1, 0);
    charts->addWidget(after_, 1, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {start_, cancel_button_}) buttons->addWidget(b);
    buttons->addStretch();
    for (QPushButton* b : {write_, restore_, close_}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(charts, 1);
    layout->addLayout(buttons);
    // Sets the initial enabled state: no worker and no prepared result yet.
    UpdateButtons();
}

TuneRoundDialog::~TuneRoundDialog() {
    // The worker captures `this`, so it must be stopped and joined before the members it uses are
    // destroyed.
    if (worker_.joinable()) {
        cancel_ = 1;
        if (links_.drive) links_.drive->Interrupt();
        worker_.join();
    }
}

RoundOptions TuneRoundDialog::Options() {
    RoundOptions o;
    o.targets = {pm_->value(), gm_->value(), ms_->value()};
    // Points at the member, which lives until the destructor has joined the worker.
    o.cancel = &cancel_;
    o.progress = [this](const RoundProgress& p) {
        // progress is called on the worker thread. The report is copied into a queued call, so
        // OnProgress runs on the dialog's thread.
        QMetaObject::invokeMethod(this, [this, p] { OnProgress(p); }, Qt::QueuedConnection);
    };
    return o;
}

void TuneRoundDialog::Start(Work work) {
    // Only one round at a time, and nothing runs without a drive.
    if (worker_.joinable() || !links_.drive) return;
    cancel_ = 0;
    if (work == Work::Prepare) {
        log_->clear();
        // A new Prepare discards the previous result. Apply and Restore work from the result that
        // Prepare left.
        result_ = {};
    }
    // The worker gets its own copy, so later writes to `result_` on the UI thread cannot reach it.
    const RoundResult given = result_;
    // Options() reads the spin boxes here, on the UI thread, before the thread starts.
    worker_ = std::thread([this, work, given, options = Options()] {
        TuneRound round(*links_.drive, links_.tuner, links_.loop, options);
        const RoundResult r = work == Work::Prepare ? round.Prepare()
                              : work == Work::Apply ? round.Apply(given)
                                                    : round.Restore(given);
        // Posting the result is the worker's last step, so the join in OnFinished returns
        // promptly.
        QMetaObject::invokeMethod(this, [this, r] { OnFinished(r); }, Qt::QueuedConnection);
    });
    UpdateButtons();
}

void TuneRoundDialog::OnProgress(const RoundProgress& p) {
    QString line = Utf8(StageLabel(p.stage));
    // Sweep reports (points > 0) update only the bar and the stage line. The log gets a line once,
    // when the last point arrives, for example 40/40.
    if (p.points > 0) {
        line += QString::asprintf(" %d/%d", p.point, p.points);
        bar_->setRange(0, p.points);
        bar_->setValue(p.point);
        stage_->setText(line + QStringLiteral(": ") + QString::fromStdString(p.text));
        // The sweep's points share the progress line; the log takes the sweep once it is measured.
        if (p.point == p.points) log_->appendPlainText(stage_->text());
        return;
    }
    stage_->setText(line);
    log_->appendPlainText(line + QStringLiteral(": ") + QString::fromStdString(p.text));
}

void TuneRoundDialog::OnFinished(const RoundResult& r) {
    worker_.join();
    result_ = r;
    switch (r.outcome) {
        case RoundOutcome::Prepared: stage_->setText(Utf8("調整済み: ﾄﾞﾗｲﾌﾞへ書込みで適用します")); break;
        case RoundOutcome::Tuned: stage_->setText(Utf8(r.restored ? "元に戻しました" : "ドライブは調整したゲインで動いています")); break;
        case RoundOutcome::Failed:
        case RoundOutcome::Cancelled:
            stage_->setText(Utf8(r.outcome == RoundOutcome::Failed ? "失敗: " : "中止: ") + QString::fromStdString(r.why));
            log_->appendPlainText(stage_->text());
            break;
    }
    ShowFigures();
    UpdateButtons();
    // Set by reject. QDialog::reject is called directly so the override's restore logic does not
    // run a second time.
    if (closeWhenDone_) QDialog::reject();
}

void TuneRoundDialog::ShowFigures() {
    const RoundResult& r = result_;
    std::vector<std::pair<QString, QList<QPointF>>> bode;
    // The measured loop after tuning is preferred. Without one, the predicted loop is shown if a
    // design exists.
    if (r.before.loop) bode.push_back({Utf8("調整前"), GainPoints(*r.before.loop)});
    if (r.after.loop) bode.push_back({Utf8("調整後"), GainPoints(*r.after.loop)});
    else if (r.tuning.design) bode.push_back({Utf8("調整後 (予測)"), GainPoints(r.tuning.predicted)});
    ShowLines(bode_, bode, true, "Hz", "dB");
    ShowLines(step_, {{Utf8("調整前"), StepPoints(r.before)}, {Utf8("調整後"), StepPoints(r.after)}}, false, "ms",
              "counts");
    QString before = r.measuredWith ? FiguresText("調整前: ", r.measuredWith, r.before) : QString();
    // An oscillation of the saved gains is reported ahead of the before figures.
    if (r.singingHz > 0)
        before = QString::asprintf("保存したゲイン (%s) は発振 (%.0f Hz)\n", DescribeDriveDesign(*r.saved).c_str(),
                                   r.singingHz) + before;
    before_->setText(before);
    // Without step metrics after tuning, the design has not been written, and the title says so.
    after_->setText(r.tuned ? FiguresText(r.after.metrics ? "調整後: " : "調整後 (未書込み): ", r.tuned, r.after)
                            : QString());
}

void TuneRoundDialog::UpdateButtons() {
    const bool busy = worker_.joinable();
    const bool prepared = result_.outcome == RoundOutcome::Prepared;
    start_->setEnabled(!busy);
    cancel_button_->setEnabled(busy);
    write_->setEnabled(!busy && prepared);
    // Restore needs a saved design that has not been put back yet, and a round that was prepared
    // or tuned.
    restore_->setEnabled(!busy && result_.saved && !result_.restored &&
                         (prepared || result_.outcome == RoundOutcome::Tuned));
    for (QDoubleSpinBox* s : {pm_, gm_, ms_}) s->setEnabled(!busy);
}

// While the round runs: cancel it and close once the drive is back. A round prepared but not
// written: the saved design goes back first.
void TuneRoundDialog::reject() {
    // The dialog closes from OnFinished once the cancelled round has returned.
    if (worker_.joinable()) {
        closeWhenDone_ = true;
        cancel_ = 1;
        if (links_.drive) links_.drive->Interrupt();
        return;
    }
    // The saved design is restored first, and the dialog closes when that restore finishes.
    if (result_.outcome == RoundOutcome::Prepared && !result_.restored) {
        closeWhenDone_ = true;
        Start(Work::Restore);
        return;
    }
    QDialog::reject();
}

void RunTuneRoundCommand(QWidget* parent, AppContext& context, const DeviceRecord& drive) {
    // `link` is declared before the dialog and so is destroyed after it, which keeps the drive
    // alive for the whole dialog.
    SequenceRoundDrive link(context, drive.deviceId, RoundCommandSetOf(drive.versionText), RoundSweepSettings{});
    const std::filesystem::path graph = context.folder.GraphFolder();
    // The tuner and loop reader capture the graph folder path by value.
    TuneRoundDialog dialog(parent, {&link, [graph](const TuneTargets& t) { return TuneForRound(graph, t); },
                                    [graph] { return EstimateFigures(graph); }, {}});
    // exec blocks until the dialog closes. The dialog's destructor then joins any worker still
    // running.
    dialog.exec();
}

}  // namespace kestrin
