/*
 * Factory functions name each control by kind and resource number, and ShowAndFocus later finds a
 * refused edit by that name. The number helpers turn unreadable edit text into NaN or INT_MIN. The
 * refusal helpers show one notice through the caller's NoticeShower, then move the focus to the
 * refused edit.
 */
#include "design/ui/dialog_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <climits>
#include <cmath>

namespace kestrin::ui {
namespace {

template <class Control>
Control* Named(Control* control, const char* kind, int id) {
    // For example, kind "edit" with id 1035 gives "edit1035".
    control->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(kind)).arg(id));
    return control;
}

}  // namespace

QLineEdit* MakeEdit(int id) { return Named(new QLineEdit, "edit", id); }
QCheckBox* MakeCheck(int id, const char* label) { return Named(new QCheckBox(QString::fromUtf8(label)), "check", id); }
QRadioButton* MakeRadio(int id, const char* label) { return Named(new QRadioButton(QString::fromUtf8(label)), "radio", id); }
QPushButton* MakeButton(int id, const char* label) {
    auto* button = Named(new QPushButton(QString::fromUtf8(label)), "button", id);
    // Without auto-default, the button does not turn into the dialog's default button when it
    // takes focus, so Enter in an edit does not press it.
    button->setAutoDefault(false);
    return button;
}

double EditNumber(const QLineEdit* edit) {
    bool ok = false;
    const double value = edit->text().toDouble(&ok);
    // A NaN fails every comparison, so it cannot pass as inside a range.
    return ok ? value : NAN;
}

int EditInteger(const QLineEdit* edit) {
    bool ok = false;
    const int value = edit->text().toInt(&ok);
    return ok ? value : INT_MIN;
}

// The 'g' format drops trailing zeros and switches to an exponent for very small or large values:
// 0.1 shows as "0.1" and 1e-20 as "1e-20".
void PutNumber(QLineEdit* edit, double value) { edit->setText(QString::number(value, 'g', 15)); }

namespace {

void ShowAndFocus(QWidget* dialog, const NoticeShower& show, std::string text, int controlId) {
    show(dialog, Notice{std::move(text), QApplication::applicationName().toStdString(), NoticeIcon::Exclamation});
    // The focus moves only when an edit named "edit" plus the id is found among the dialog's
    // children; otherwise only the notice appears.
    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("edit%1").arg(controlId))) {
        edit->setFocus();
        edit->selectAll();
    }
}

}  // namespace

void ShowRefused(QWidget* dialog, const NoticeShower& show, const RangeViolation& refused) {
    ShowAndFocus(dialog, show, RangeMessage(refused), refused.controlId);
}

void ShowRefusedList(QWidget* dialog, const NoticeShower& show, const std::vector<RangeViolation>& refused) {
    if (refused.empty()) return;
    // A single refusal takes the same path as ShowRefused, with the range message alone.
    if (refused.size() == 1) return ShowRefused(dialog, show, refused.front());
    // The focus goes to the first refused edit in the list.
    ShowAndFocus(dialog, show, RefusalListMessage(refused), refused.front().controlId);
}

}  // namespace kestrin::ui
