/*
 * Each handler reads every control into PidDesignValues through Entered and hands that to design_,
 * which is built from the graph folder. It then redraws values, margins, charts or the filter
 * dialog from design_, and shows any refusal last. Tables of ids and member pointers drive
 * building, reading and showing the fields, so each field is declared once. The filter dialog is
 * created the first time design_ offers a filter editor. RunPidDesignCommand runs the dialog
 * window-modally and returns once it closes.
 */
#include "design/ui/pid_design_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <span>

#include "design/ui/filter_dialog.h"

namespace kestrin::ui {
namespace {

struct NumberField {
    int id;
    const char* label;
    // A member pointer lets one table both read and write a field: {1000, "P",
    // &PidDesignValues::p} ties edits_[1000] to v.p.
    double PidDesignValues::*value;
};
// The gains and delays, then the grid's Start and Stop.
constexpr NumberField kNumberFields[] = {
    {1000, "P", &PidDesignValues::p},
    {1001, "I", &PidDesignValues::i},
    {1025, "D", &PidDesignValues::d},
    {1031, "PID遅延時間 :", &PidDesignValues::pidDelay},
    {1032, "IIR遅延時間 :", &PidDesignValues::iirDelay},
    {1027, "Start :", &PidDesignValues::start},
    {1028, "Stop :", &PidDesignValues::stop},
};
// The first five entries are P, I, D and the two delays; the last two are Start and Stop, so
// reordering the table changes both spans.
constexpr std::span<const NumberField> kGainFields = std::span(kNumberFields).first(5);
constexpr std::span<const NumberField> kGridFields = std::span(kNumberFields).last(2);
// Division is an integer, so it stays outside the double table and is read with EditInteger.
constexpr int kDivision = 1029;
constexpr const char* kDivisionLabel = "Division :";

struct CheckField {
    int id;
    const char* label;
    bool PidDesignValues::*value;
};
// The grid mode box is kept out of kDrawBoxes: it is built in the grid group and connected to
// OnGridMode.
constexpr CheckField kGridModeBox = {1026, "指定周波数から演算", &PidDesignValues::specifiedGrid};
constexpr CheckField kFilterBox = {1033, "ﾌｨﾙﾀを適用する", &PidDesignValues::useFilters};
// In ShowValues these two boxes take their enabled state from design_.Enabled().
constexpr int kPlantBox = 1030, kPredictedBox = 1087;  // disabled on a specified grid
constexpr CheckField kDrawBoxes[] = {
    {1086, "PIDﾊﾟﾗﾒｰﾀを適用する", &PidDesignValues::drawPid},
    kFilterBox,
    {kPlantBox, "PLANT特性の表示", &PidDesignValues::drawPlant},
    {kPredictedBox, "予測されるOpenLoop特性", &PidDesignValues::drawPredicted},
    {1088, "OpenLoopの測定結果を表示", &PidDesignValues::drawMeasured},
};

constexpr const char* kMarginHeadings[kMarginColumns] = {"ｹﾞｲﾝ交差", "位相余裕", "位相交差", "ｹﾞｲﾝ余裕",
                                                         "感度ﾋﾟｰｸ Ms"};
// Row 0 holds the predicted margins and row 1 the measured ones, matching the order in
// ShowMargins.
constexpr const char* kMarginRows[2] = {"予測", "測定"};
// The offset accumulates: the gain chart goes at the centre and the phase chart 22 pixels right of
// and below it.
constexpr int kChartCascade = 22;  // pixels between the gain and the phase chart

}  // namespace

PidDesignDialog::PidDesignDialog(std::filesystem::path graphFolder, NoticeShower show, QWidget* parent)
    : QDialog(parent), graphFolder_(std::move(graphFolder)), show_(std::move(show)), design_(graphFolder_) {
    setObjectName("dialog101");
    setWindowTitle(QString::fromUtf8("PIDﾊﾟﾗﾒｰﾀ設定"));
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(MakePidGroup());
    left->addWidget(MakeGridGroup());
    columns->addLayout(left);
    columns->addWidget(MakeDrawGroup());
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(MakeMarginGroup());
    layout->addLayout(MakeButtons());
    // ShowValues fills the edits with setText, which never emits textEdited, so the first
    // recompute is the explicit UpdateLive call that follows.
    ConnectLiveUpdates();
    ShowValues();
    UpdateLive();
}

// The filter dialog refers to the design's filter editor: it goes first.
PidDesignDialog::~PidDesignDialog() { delete filters_; }

QWidget* PidDesignDialog::MakePidGroup() {
    auto* group = new QGroupBox(QString::fromUtf8("PIDﾊﾟﾗﾒｰﾀ"));
    auto* form = new QFormLayout(group);
    // The edit is stored in edits_ under its number as it is added to the form.
    for (const NumberField& field : kGainFields) form->addRow(QString::fromUtf8(field.label), edits_[field.id] = MakeEdit(field.id));
    return group;
}

QWidget* PidDesignDialog::MakeGridGroup() {
    auto* group = new QGroupBox(QString::fromUtf8("周波数"));
    auto* form = new QFormLayout(group);
    form->addRow(checks_[kGridModeBox.id] = MakeCheck(kGridModeBox.id, kGridModeBox.label));
    // Connecting clicked rather than toggled keeps ShowValues' setChecked from calling OnGridMode.
    connect(checks_[kGridModeBox.id], &QCheckBox::clicked, this, &PidDesignDialog::OnGridMode);
    for (const NumberField& field : kGridFields) form->addRow(QString::fromUtf8(field.label), edits_[field.id] = MakeEdit(field.id));
    form->addRow(QString::fromUtf8(kDivisionLabel), edits_[kDivision] = MakeEdit(kDivision));
    return group;
}

QWidget* PidDesignDialog::MakeDrawGroup() {
    auto* group = new QGroupBox(QString::fromUtf8("表示"));
    auto* column = new QVBoxLayout(group);
    for (const CheckField& field : kDrawBoxes) column->addWidget(checks_[field.id] = MakeCheck(field.id, field.label));
    column->addStretch();
    connect(checks_[kFilterBox.id], &QCheckBox::clicked, this, &PidDesignDialog::OnFilterBox);
    return group;
}

QWidget* PidDesignDialog::MakeMarginGroup() {
    auto* group = new QGroupBox(QString::fromUtf8("安定余裕 (OpenLoop)"));
    auto* grid = new QGridLayout(group);
    for (int c = 0; c < kMarginColumns; ++c) grid->addWidget(new QLabel(QString::fromUtf8(kMarginHeadings[c])), 0, c + 1);
    for (int r = 0; r < 2; ++r) {
        grid->addWidget(new QLabel(QString::fromUtf8(kMarginRows[r])), r + 1, 0);
        for (int c = 0; c < kMarginColumns; ++c) {
            auto* cell = new QLabel;
            // The names run from "marginPredicted_0" to "marginMeasured_4", by row and column.
            cell->setObjectName(QStringLiteral("margin%1_%2").arg(r == 0 ? "Predicted" : "Measured").arg(c));
            cell->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid->addWidget(cell, r + 1, c + 1);
            margins_[r][c] = cell;
        }
    }
    unstable_ = new QLabel;
    unstable_->setObjectName(QStringLiteral("unstableStages"));
    unstable_->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
    // Its line is kept free: a warning that appears does not grow the dialog under the cascade
    // dialog placed below it.
    unstable_->setMinimumHeight(unstable_->fontMetrics().height());
    // The warning spans the caption column and every margin column in row 3.
    grid->addWidget(unstable_, 3, 0, 1, kMarginColumns + 1);
    return group;
}

QLayout* PidDesignDialog::MakeButtons() {
    auto* row = new QHBoxLayout;
    QPushButton* show = MakeButton(3, "特性表示");
    QPushButton* load = MakeButton(6, "ﾊﾟﾗﾒﾀの読込み");
    QPushButton* save = MakeButton(5, "ﾊﾟﾗﾒﾀの保存");
    QPushButton* close = MakeButton(1, "閉じる");
    connect(show, &QPushButton::clicked, this, &PidDesignDialog::OnShow);
    connect(load, &QPushButton::clicked, this, &PidDesignDialog::OnLoad);
    connect(save, &QPushButton::clicked, this, &PidDesignDialog::OnSave);
    connect(close, &QPushButton::clicked, this, &PidDesignDialog::OnClose);
    // Show, load and save sit on the left; the stretch pushes close to the right.
    for (QPushButton* button : {show, load, save}) row->addWidget(button);
    row->addStretch();
    row->addWidget(close);
    return row;
}

// Gains and delays recompute as they are typed; a grid setting typed marks the grid edited.
void PidDesignDialog::ConnectLiveUpdates() {
    // Only the gains and delays recompute live; the grid settings take effect through the design
    // later.
    for (const NumberField& field : kGainFields)
        connect(edits_[field.id], &QLineEdit::textEdited, this, &PidDesignDialog::UpdateLive);
    // Editing Start, Stop or Division only tells the design that the grid changed.
    for (int id : {kGridFields[0].id, kGridFields[1].id, kDivision})
        connect(edits_[id], &QLineEdit::textEdited, this, [this] { design_.MarkGridEdited(); });
}

PidDesignValues PidDesignDialog::Entered() const {
    PidDesignValues v;
    // Unreadable text becomes NaN here, and becomes INT_MIN for Division.
    for (const NumberField& field : kNumberFields) v.*field.value = EditNumber(edits_.at(field.id));
    v.division = EditInteger(edits_.at(kDivision));
    v.specifiedGrid = checks_.at(kGridModeBox.id)->isChecked();
    for (const CheckField& field : kDrawBoxes) v.*field.value = checks_.at(field.id)->isChecked();
    return v;
}

void PidDesignDialog::ShowValues() {
    const PidDesignValues& v = design_.Values();
    // The integer Division is shown through the same 15-digit number format.
    for (const NumberField& field : kNumberFields) PutNumber(edits_[field.id], v.*field.value);
    PutNumber(edits_[kDivision], v.division);
    checks_[kGridModeBox.id]->setChecked(v.specifiedGrid);
    for (const CheckField& field : kDrawBoxes) checks_[field.id]->setChecked(v.*field.value);
    const PidDesignEnabled& enabled = design_.Enabled();
    // Start, Stop and Division are enabled or disabled together.
    for (int id : {kGridFields[0].id, kGridFields[1].id, kDivision}) edits_[id]->setEnabled(enabled.gridEdits);
    checks_[kPlantBox]->setEnabled(enabled.plantBox);
    checks_[kPredictedBox]->setEnabled(enabled.predictedBox);
}

void PidDesignDialog::ShowMargins() {
    const DesignMargins& m = design_.Margins();
    // A missing row is passed as null, and MarginTableRow decides how such a row reads.
    const StabilityMargins* rows[2] = {m.predicted ? &*m.predicted : nullptr, m.measured ? &*m.measured : nullptr};
    for (int r = 0; r < 2; ++r) {
        auto cells = MarginTableRow(rows[r]);
        // When predictedInvalid is set, every predicted cell is replaced, whatever MarginTableRow
        // gave.
        if (r == 0 && m.predictedInvalid) cells.fill("無効");  // an unstable stage: no margin holds
        for (int c = 0; c < kMarginColumns; ++c) margins_[r][c]->setText(QString::fromStdString(cells[c]));
    }
    QStringList lines;
    // Each listed slot index k is shown as k + 1, with its type and Omega() from the design's
    // filter editor.
    for (int k : m.unstableStages) {
        const FilterStage& stage = design_.Filters()->Stages().Slot(k);
        lines << QStringLiteral("ﾌｨﾙﾀ %1 (%2 %3 Hz): %4")
                     .arg(k + 1)
                     .arg(stage.type == FilterType::Notch ? "Notch" : "LPF")
                     .arg(stage.Omega())
                     .arg(QString::fromUtf8(kUnstableStageWarning));
    }
    // An empty list clears the label, whose minimum height keeps its line in the layout.
    unstable_->setText(lines.join(QLatin1Char('\n')));
}

void PidDesignDialog::ShowCharts() {
    const QRect frame = frameGeometry();
    const QPoint centre(frame.left() + frame.width() / 2, frame.top() + frame.height() / 2);
    const std::pair<ChartSlot*, const ChartModel*> charts[] = {{&gainChart_, &design_.GainChart()},
                                                               {&phaseChart_, &design_.PhaseChart()}};
    int offset = 0;
    for (const auto& [slot, model] : charts) {
        slot->OpenChart(QString::fromUtf8(model->Title()));
        slot->SetChart(*model);
        // A chart window that is already visible is shown again where it is; any other is moved
        // near the dialog's centre.
        if (slot->IsChartVisible()) {
            slot->ShowChart();
        } else {
            slot->MoveChart(centre.x() + offset, centre.y() + offset);
        }
        offset += kChartCascade;
    }
}

void PidDesignDialog::RefreshCharts() {
    // Only visible charts are refreshed; a hidden chart gets the current model the next time
    // OnShow opens it.
    if (gainChart_.IsChartVisible()) gainChart_.SetChart(design_.GainChart());
    if (phaseChart_.IsChartVisible()) phaseChart_.SetChart(design_.PhaseChart());
}

void PidDesignDialog::FollowFilters() {
    FilterEditor* editor = design_.Filters();
    // Until the design offers a filter editor, there is no filter dialog to follow.
    if (!editor) return;
    if (!filters_) {
        // The dialog is created only once and then reused; its coefficients go to iir.txt in the
        // graph folder.
        filters_ = new FilterParameterDialog(*editor, graphFolder_ / "iir.txt", show_, this);
        // Every stage change recomputes the live margins and charts.
        connect(filters_, &FilterParameterDialog::stagesChanged, this, &PidDesignDialog::UpdateLive);
    }
    filters_->ShowState();
    // Visibility follows the design on every call, so turning filters off hides the dialog without
    // deleting it.
    filters_->setVisible(design_.FiltersVisible());
}

void PidDesignDialog::Refused(const std::optional<RangeViolation>& refused) {
    if (refused) ShowRefused(this, show_, *refused);
}

void PidDesignDialog::OnGridMode() {
    const auto refused = design_.OnGridModeChanged(Entered());
    // The values are redrawn before the filter dialog because the grid mode changes which controls
    // are enabled; the refusal comes last, so the focus lands after the redraw.
    ShowValues();
    FollowFilters();
    Refused(refused);
}

void PidDesignDialog::OnFilterBox() {
    const auto refused = design_.OnFilterBoxChanged(Entered());
    FollowFilters();
    Refused(refused);
}

void PidDesignDialog::OnShow() {
    const auto refused = design_.OnShow(Entered());
    // Margins and charts are redrawn even when a value was refused.
    ShowMargins();
    ShowCharts();
    Refused(refused);
}

void PidDesignDialog::OnSave() {
    const DesignActionResult result = design_.Save(Entered(), graphFolder_ / "param.txt");
    // Refused values are reported first, then any notice from the save itself.
    ShowRefusedList(this, show_, result.refused);
    if (result.notice) show_(this, *result.notice);
}

void PidDesignDialog::OnLoad() {
    const DesignActionResult result = design_.Load(Entered(), graphFolder_ / "param.txt");
    // A load replaces the values, so everything is redrawn and recomputed before the refusals from
    // the file are reported.
    ShowValues();
    FollowFilters();
    UpdateLive();
    ShowRefusedList(this, show_, result.refused);
    if (result.notice) show_(this, *result.notice);
}

void PidDesignDialog::OnClose() {
    // The dialog closes only when the design takes the values; otherwise it stays open with the
    // refused edit selected.
    if (const auto refused = design_.TakeValues(Entered())) {
        ShowRefused(this, show_, *refused);
        return;
    }
    accept();
}

void PidDesignDialog::UpdateLive() {
    // A false result means there is nothing new to draw.
    if (!design_.UpdateLive(Entered())) return;
    ShowMargins();
    RefreshCharts();
}

void RunPidDesignCommand(QWidget* parent, const std::filesystem::path& graphFolder, NoticeShower show) {
    // The dialog lives on the stack: exec runs until it is accepted or closed, and the dialog is
    // destroyed on return.
    PidDesignDialog dialog(graphFolder, std::move(show), parent);
    // Modal to the main window only: the chart windows, which have no owner, stay usable.
    dialog.setWindowModality(Qt::WindowModal);
    dialog.exec();
}

}  // namespace kestrin::ui
