/*
 * Shows the state of a FilterEditor and holds none of its own apart from the widgets. Each user
 * action reads the controls through Entered and hands them to the editor. Answer then redraws
 * everything from the editor through ShowState before any refusal notice. Setting, deleting and
 * the cascade's applied boxes also emit stagesChanged. Showing or hiding this dialog shows or
 * hides the cascade dialog it owns, and both are placed relative to the owner window.
 */
#include "design/ui/filter_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "charts/ui/window_frame.h"
#include "design/ui/cascade_dialog.h"

namespace kestrin::ui {
namespace {

// Lists are named "combo" plus their number, like the other controls, and keep room for at least
// four characters.
QComboBox* MakeList(int id) {
    auto* list = new QComboBox;
    list->setObjectName(QStringLiteral("combo%1").arg(id));
    list->setMinimumContentsLength(4);
    return list;
}

void ShowItems(QComboBox* list, const std::vector<std::string>& items, int selection) {
    // The blocker silences the list while it is cleared and refilled, so the refill emits none of
    // the list's signals.
    const QSignalBlocker quiet(list);
    list->clear();
    for (const std::string& item : items) list->addItem(QString::fromStdString(item));
    list->setCurrentIndex(selection);
}

}  // namespace

// Members are built in declaration order; cascade_ takes this dialog as parent, so Qt deletes it
// together with the dialog.
FilterParameterDialog::FilterParameterDialog(FilterEditor& editor, std::filesystem::path coefficientFile,
                                             NoticeShower show, QWidget* pidDialog)
    : QDialog(pidDialog),
      editor_(editor),
      coefficientFile_(std::move(coefficientFile)),
      show_(std::move(show)),
      notch_(MakeRadio(1034, "NOTCH")),
      lowPass_(MakeRadio(1032, "LPF")),
      omega_(MakeEdit(1035)),
      zn1_(MakeEdit(1036)),
      zn2_(MakeEdit(1037)),
      add_(MakeRadio(1038, "ﾌｨﾙﾀの追加")),
      change_(MakeRadio(1043, "ﾊﾟﾗﾒｰﾀの変更")),
      changeList_(MakeList(1039)),
      set_(MakeButton(1040, "ﾌｨﾙﾀ設定")),
      deleteList_(MakeList(1042)),
      delete_(MakeButton(1041, "ﾌｨﾙﾀ削除")),
      cascade_(new CascadeDialog(this)) {
    setObjectName("dialog102");
    setWindowTitle(QString::fromUtf8("ﾌｨﾙﾀﾊﾟﾗﾒｰﾀ設定"));
    auto* top = new QHBoxLayout;
    top->addWidget(MakeTypeGroup());
    top->addWidget(MakeParameterGroup(), 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(MakeModeGroup());
    layout->addWidget(MakeDeleteGroup());
    layout->addStretch();
    Connect();
    // ShowState fills the controls after the signals are wired; this is harmless because
    // setChecked and setText emit neither clicked nor activated.
    ShowState();
}

QWidget* FilterParameterDialog::MakeTypeGroup() {
    auto* group = new QGroupBox(QString::fromUtf8("ﾌｨﾙﾀﾀｲﾌﾟ"));
    auto* column = new QVBoxLayout(group);
    column->addWidget(notch_);
    column->addWidget(lowPass_);
    column->addStretch();
    return group;
}

QWidget* FilterParameterDialog::MakeParameterGroup() {
    auto* group = new QGroupBox(QString::fromUtf8("ﾊﾟﾗﾒｰﾀ"));
    auto* form = new QFormLayout(group);
    form->addRow(QString::fromUtf8("ωn"), omega_);
    form->addRow(QString::fromUtf8("Zn1"), zn1_);
    form->addRow(QString::fromUtf8("Zn2"), zn2_);
    return group;
}

QWidget* FilterParameterDialog::MakeModeGroup() {
    auto* group = new QGroupBox(QString::fromUtf8("ﾊﾟﾗﾒｰﾀの設定"));
    auto* grid = new QGridLayout(group);
    grid->addWidget(add_, 0, 0);
    grid->addWidget(change_, 1, 0);
    grid->addWidget(new QLabel(QString::fromUtf8("変更するﾌｨﾙﾀ")), 1, 1);
    grid->addWidget(changeList_, 1, 2);
    grid->addWidget(set_, 2, 2);
    return group;
}

QWidget* FilterParameterDialog::MakeDeleteGroup() {
    auto* group = new QGroupBox(QString::fromUtf8("ﾌｨﾙﾀの削除"));
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel(QString::fromUtf8("削除するﾌｨﾙﾀ")));
    row->addWidget(deleteList_);
    row->addStretch();
    row->addWidget(delete_);
    return group;
}

void FilterParameterDialog::Connect() {
    // Both type buttons make the same call: Qt has already checked the clicked button, and Entered
    // reads the type from it.
    connect(notch_, &QRadioButton::clicked, this, [this] { Answer(editor_.OnTypeChosen(Entered())); });
    connect(lowPass_, &QRadioButton::clicked, this, [this] { Answer(editor_.OnTypeChosen(Entered())); });
    connect(change_, &QRadioButton::clicked, this, [this] { Answer(editor_.OnChangeModeChosen(Entered())); });
    connect(add_, &QRadioButton::clicked, this, [this] { Answer(editor_.OnAddModeChosen(Entered())); });
    // activated fires only on a user choice, never on the refills in ShowItems.
    connect(changeList_, &QComboBox::activated, this,
            [this](int index) { Answer(editor_.OnChangeSelection(Entered(), index)); });
    // Only the deletion choice reaches the editor here; nothing is redrawn, and the delete button
    // acts on the choice later.
    connect(deleteList_, &QComboBox::activated, this, [this](int index) { editor_.SelectDeleteItem(index); });
    connect(set_, &QPushButton::clicked, this, [this] {
        Answer(editor_.OnSet(Entered()));
        // The signal is emitted whether or not OnSet refused a value.
        emit stagesChanged();
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        editor_.OnDelete();
        // Deleting returns no refusal, so Answer only redraws.
        Answer(std::nullopt);
        emit stagesChanged();
    });
    connect(cascade_, &CascadeDialog::appliedToggled, this, [this](int slot, bool applied) {
        editor_.OnAppliedToggled(slot, applied);
        emit stagesChanged();
    });
    connect(cascade_, &CascadeDialog::saveRequested, this, [this] {
        // The notice appears over the cascade dialog, whose button asked for the save.
        if (auto notice = editor_.SaveCoefficients(coefficientFile_)) show_(cascade_, *notice);
    });
}

FilterEditorValues FilterParameterDialog::Entered() const {
    FilterEditorValues v;
    // There are only two type buttons, so anything not low-pass counts as a notch.
    v.type = lowPass_->isChecked() ? FilterType::LowPass : FilterType::Notch;
    v.omega = EditNumber(omega_);
    v.zn1 = EditNumber(zn1_);
    v.zn2 = EditNumber(zn2_);
    v.mode = change_->isChecked() ? FilterMode::Change : FilterMode::Add;
    return v;
}

void FilterParameterDialog::Answer(const std::optional<RangeViolation>& refused) {
    // Redrawing first matters: ShowRefused then selects the refused edit's text, which PutNumber's
    // setText would otherwise clear again.
    ShowState();
    if (refused) ShowRefused(this, show_, *refused);
}

void FilterParameterDialog::ShowState() {
    const FilterEditorValues& v = editor_.Values();
    const FilterEditorEnabled& enabled = editor_.Enabled();
    (v.type == FilterType::LowPass ? lowPass_ : notch_)->setChecked(true);
    (v.mode == FilterMode::Change ? change_ : add_)->setChecked(true);
    PutNumber(omega_, v.omega);
    PutNumber(zn1_, v.zn1);
    PutNumber(zn2_, v.zn2);
    zn2_->setEnabled(enabled.zn2Edit);
    add_->setEnabled(enabled.addRadio);
    change_->setEnabled(enabled.changeRadio);
    changeList_->setEnabled(enabled.changeList);
    deleteList_->setEnabled(enabled.deleteList);
    delete_->setEnabled(enabled.deleteButton);
    // Both lists are rebuilt from the editor on every redraw, including their current selection.
    ShowItems(changeList_, editor_.ChangeItems(), editor_.ChangeSelection());
    ShowItems(deleteList_, editor_.DeleteItems(), editor_.DeleteSelection());
    cascade_->ShowCascade(editor_.Cascade());
}

// Beside the PID design dialog, as large as it; the cascade below that dialog.
void FilterParameterDialog::PlaceBesideOwner() {
    // frameGeometry includes the title bar, so right() + 1 puts this frame just past the owner's
    // frame, and bottom() + 1 puts the cascade just below it.
    const QRect owner = parentWidget()->frameGeometry();
    // This dialog takes the owner's inner size.
    resize(parentWidget()->size());
    MoveFrameTo(this, QPoint(owner.right() + 1, owner.top()));
    MoveFrameTo(cascade_, QPoint(owner.left(), owner.bottom() + 1));
}

void FilterParameterDialog::showEvent(QShowEvent* event) {
    // The placement is done on every show, so it follows the owner if the owner has moved
    // meanwhile.
    PlaceBesideOwner();
    cascade_->show();
    QDialog::showEvent(event);
}

void FilterParameterDialog::hideEvent(QHideEvent* event) {
    // The cascade dialog is hidden together with this one.
    cascade_->hide();
    QDialog::hideEvent(event);
}

}  // namespace kestrin::ui
