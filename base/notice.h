#pragma once
// A message box the window shows after a command: the core says what, the window shows it
// (kestrin-cli prints it).
#include <string>

namespace kestrin {

enum class NoticeIcon { None, Information, Exclamation, Question };

struct Notice {
    std::string text;
    std::string caption;
    NoticeIcon icon = NoticeIcon::None;
};

}  // namespace kestrin
