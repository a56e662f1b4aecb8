#pragma once
// What the design dialogs share: controls named by their resource number ("edit1000",
// "check1026", ...), numbers between edits and values, and the answer to a refused value.

#include <functional>
#include <vector>

#include "base/notice.h"
#include "design/value_taker.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace kestrin::ui {

// Shows a message box the core asked for; the window passes its own, tests a recorder.
using NoticeShower = std::function<void(QWidget* parent, const Notice& notice)>;

QLineEdit* MakeEdit(int id);
QCheckBox* MakeCheck(int id, const char* label);
QRadioButton* MakeRadio(int id, const char* label);
QPushButton* MakeButton(int id, const char* label);

// The edit's number; NaN when its text holds none, so that every range refuses it.
double EditNumber(const QLineEdit* edit);
// The edit's whole number; the lowest int when its text holds none.
int EditInteger(const QLineEdit* edit);
// The value as the dialogs show numbers (up to 15 significant digits).
void PutNumber(QLineEdit* edit, double value);

// A refused value: the range message, then the focus on the refused edit with its text selected.
void ShowRefused(QWidget* dialog, const NoticeShower& show, const RangeViolation& refused);
// Several refused values (a loaded file's): one box, the range message alone for a single one, the
// list of RefusalListMessage for more; the focus goes to the first refused edit. Nothing for none.
void ShowRefusedList(QWidget* dialog, const NoticeShower& show, const std::vector<RangeViolation>& refused);

}  // namespace kestrin::ui
