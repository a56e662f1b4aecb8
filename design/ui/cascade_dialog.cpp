/*
 * Lays out one column per filter slot, each with four coloured label cells and an applied check
 * box, plus a save button. ShowCascade copies a CascadeDisplay into these widgets. User clicks
 * leave only through the appliedToggled and saveRequested signals. The constructor ends by showing
 * a default CascadeDisplay, so the check boxes start as that value sets them.
 */
#include "design/ui/cascade_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "design/ui/color_label.h"
#include "design/ui/dialog_controls.h"

namespace kestrin::ui {
namespace {

// Object-name bases of the four cell rows: the cell of row r in slot k is named "static" followed
// by kFirstCell[r] + k, so row 1 of slot 2 becomes "static1054".
constexpr int kFirstCell[4] = {1044, 1052, 1060, 1068};
// Five captions, because the applied row follows the four cell rows.
constexpr const char* kRowTitles[5] = {"type", "ωn", "Zn1", "Zn2", "適用"};
// Slot k's check box gets the number kFirstApplied + k, so slot 0 is named "check1076".
constexpr int kFirstApplied = 1076;

}  // namespace

CascadeDialog::CascadeDialog(QWidget* owner) : QDialog(owner) {
    setObjectName("dialog103");
    setWindowTitle(QString::fromUtf8("ﾌｨﾙﾀのｶｽｹｰﾄﾞ接続"));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(4);
    // The captions fill column 0 from row 1, because row 0 holds the slot numbers.
    for (int row = 0; row < 5; ++row) grid->addWidget(new QLabel(QString::fromUtf8(kRowTitles[row])), row + 1, 0);
    for (int k = 0; k < kFilterSlots; ++k) {
        auto* heading = new QLabel(QString::number(k + 1));
        heading->setAlignment(Qt::AlignCenter);
        grid->addWidget(heading, 0, k + 1);
        Column& column = columns_[k];
        for (int row = 0; row < 4; ++row) {
            auto* cell = new CColorLabel;
            cell->setObjectName(QStringLiteral("static%1").arg(kFirstCell[row] + k));
            cell->setMinimumWidth(56);
            column.cells[row] = cell;
            grid->addWidget(cell, row + 1, k + 1);
        }
        column.applied = MakeCheck(kFirstApplied + k, "");
        // The box stays disabled until ShowCascade enables it from appliedEnabled.
        column.applied->setEnabled(false);
        grid->addWidget(column.applied, 5, k + 1, Qt::AlignCenter);
        // k is captured by value, so each box reports its own slot.
        connect(column.applied, &QCheckBox::clicked, this, [this, k](bool on) { emit appliedToggled(k, on); });
    }
    QPushButton* save = MakeButton(1084, "IIR値の保存");
    connect(save, &QPushButton::clicked, this, &CascadeDialog::saveRequested);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    ShowCascade({});
}

void CascadeDialog::ShowCell(CColorLabel* label, const CascadeCell& cell) {
    label->setText(QString::fromStdString(cell.text));
    // A white cell is painted white; any other colour takes the dialog palette's Button colour.
    label->SetColor(cell.colour == CellColour::White ? qRgb(255, 255, 255) : palette().color(QPalette::Button).rgb());
}

void CascadeDialog::ShowCascade(const CascadeDisplay& display) {
    for (int k = 0; k < kFilterSlots; ++k) {
        const CascadeColumn& shown = display[k];
        Column& column = columns_[k];
        ShowCell(column.cells[0], shown.type);
        ShowCell(column.cells[1], shown.omega);
        ShowCell(column.cells[2], shown.zn1);
        ShowCell(column.cells[3], shown.zn2);
        // setChecked does not emit clicked, so showing the state never emits appliedToggled again.
        column.applied->setChecked(shown.applied);
        column.applied->setEnabled(shown.appliedEnabled);
    }
}

}  // namespace kestrin::ui
