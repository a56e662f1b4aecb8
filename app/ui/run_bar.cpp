/*
 * Builds the run bar as one horizontal row whose buttons forward to RunControl. Two editable name
 * lists share one slot in a stacked widget, and the radio buttons choose which of them shows.
 * Starting at a subroutine takes the edit text of the visible list. The history list is refilled
 * from RunControl after every attempt. The owner calls FillSubroutineCandidates after a load.
 * Notices returned by RunControl appear through ShowNotice.
 */
#include "app/ui/run_bar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>

#include "app/run_control.h"
#include "app/ui/notice_box.h"

namespace kestrin::ui {
namespace {

// A button that shows its icon in place of its text (the text stays its tooltip and accessible name).
QToolButton* IconButton(QWidget* parent, int id, const char* text, QStyle::StandardPixmap icon) {
    auto* button = new QToolButton(parent);
    // Object names come from the numeric id, so id 1004 gives "button1004".
    button->setObjectName(QStringLiteral("button%1").arg(id));
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(QString::fromUtf8(text));
    button->setAccessibleName(QString::fromUtf8(text));
    button->setAutoRaise(false);
    return button;
}

QComboBox* NameList(QWidget* parent, int id) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QStringLiteral("combo%1").arg(id));
    // Editable, so a name that is not in the list can be typed and used.
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::InsertAlphabetically);
    list->setMinimumContentsLength(12);
    return list;
}

}  // namespace

RunBar::RunBar(RunControl& run, QWidget* parent) : QWidget(parent), run_(run) {
    setObjectName("dialog131");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    QToolButton* go = IconButton(this, 1004, "GO", QStyle::SP_MediaPlay);
    QToolButton* pause = IconButton(this, 1005, "PAUSE", QStyle::SP_MediaPause);
    QToolButton* stop = IconButton(this, 1006, "STOP", QStyle::SP_MediaStop);
    auto* step = new QCheckBox(QString::fromUtf8("ｽﾃｯﾌﾟ実行"), this);
    step->setObjectName("check1007");
    auto* label = new QLabel(QString::fromUtf8("ｻﾌﾞﾙｰﾁﾝ名："), this);
    // Only one list is visible at a time. The first page added, `candidates_`, is current from the
    // start, which matches the radio that is checked by default.
    lists_ = new QStackedWidget(this);
    candidates_ = NameList(lists_, 1008);
    history_ = NameList(lists_, 1012);
    lists_->addWidget(candidates_);
    lists_->addWidget(history_);
    QToolButton* sub = IconButton(this, 1009, "ｻﾌﾞﾙｰﾁﾝ", QStyle::SP_MediaSeekForward);
    candidateRadio_ = new QRadioButton(QString::fromUtf8("候補ﾘｽﾄ"), this);
    candidateRadio_->setObjectName("radio1010");
    auto* historyRadio = new QRadioButton(QString::fromUtf8("履歴ﾘｽﾄ"), this);
    historyRadio->setObjectName("radio1011");
    // This is checked before the toggled connection below exists, so no page switch is triggered
    // here.
    candidateRadio_->setChecked(true);
    // The order of this list is the left-to-right order of the bar.
    for (QWidget* w : {static_cast<QWidget*>(go), static_cast<QWidget*>(pause), static_cast<QWidget*>(stop),
                       static_cast<QWidget*>(step), static_cast<QWidget*>(label), static_cast<QWidget*>(lists_),
                       static_cast<QWidget*>(sub), static_cast<QWidget*>(candidateRadio_),
                       static_cast<QWidget*>(historyRadio)})
        layout->addWidget(w);
    // The stretch keeps the widgets packed to the left edge.
    layout->addStretch();

    connect(go, &QToolButton::clicked, this, &RunBar::Go);
    connect(pause, &QToolButton::clicked, this, [this] { run_.Pause(); });
    connect(stop, &QToolButton::clicked, this, [this] { run_.Stop(); });
    connect(step, &QCheckBox::toggled, this, [this](bool on) { run_.SetStepMode(on); });
    connect(sub, &QToolButton::clicked, this, &RunBar::StartAtSubroutine);
    // Only one radio is connected. The two are siblings and therefore mutually exclusive, so
    // checking the history radio unchecks this one and fires the slot with false.
    connect(candidateRadio_, &QRadioButton::toggled, this,
            [this](bool on) { lists_->setCurrentWidget(on ? candidates_ : history_); });
}

void RunBar::Go() {
    // A notice is shown only when RunControl returns one.
    if (const std::optional<Notice> notice = run_.Go()) ShowNotice(this, *notice);
}

QComboBox* RunBar::VisibleList() const { return candidateRadio_->isChecked() ? candidates_ : history_; }

void RunBar::StartAtSubroutine() {
    // The edit text is used rather than the selected item, so a name the user typed counts as
    // well.
    const std::string name = VisibleList()->currentText().toStdString();
    const std::optional<Notice> notice = run_.StartAtSubroutine(name);
    // The history is refilled even when a notice reports a failure.
    Fill(history_, run_.History());
    if (notice) ShowNotice(this, *notice);
}

void RunBar::FillSubroutineCandidates() {
    // RunControl computes the candidates first, and the list then mirrors them.
    run_.FillSubroutineCandidates();
    Fill(candidates_, run_.Candidates());
}

// Refills a list sorted as the user reads it (letter case aside), keeping what its edit field holds.
void RunBar::Fill(QComboBox* list, const std::vector<std::string>& names) {
    // clear() also empties the edit field, so the typed text is saved here and put back at the
    // end.
    const QString typed = list->currentText();
    QStringList items;
    for (const std::string& name : names) items << QString::fromStdString(name);
    // For example, {"beta","Alpha","gamma"} becomes Alpha, beta, gamma.
    items.sort(Qt::CaseInsensitive);
    list->clear();
    list->addItems(items);
    list->setEditText(typed);
}

}  // namespace kestrin::ui
