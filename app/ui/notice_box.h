#pragma once
// Shows a message box the core asked for (text, caption, icon), modally, with an OK button.
#include "base/notice.h"

class QWidget;

namespace kestrin::ui {

void ShowNotice(QWidget* parent, const Notice& notice);

}  // namespace kestrin::ui
