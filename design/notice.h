#pragma once
// A message box the design dialogs show after an action: the core says what, the window shows it.
#include <string>

namespace kestrin {

enum class NoticeIcon { None, Information };

struct Notice {
    std::string text;
    std::string caption;
    NoticeIcon icon = NoticeIcon::None;
};

}  // namespace kestrin
