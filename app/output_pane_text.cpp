#include "app/output_pane_text.h"

#include <algorithm>

#include "base/text_encoding.h"

namespace kestrin {
namespace {

// UTF-8 length of the shortest prefix of `text` that covers at least `sjis` CP932 bytes. A double-byte
// character that the count would cut in half goes as a whole.
size_t PrefixCovering(std::string_view text, size_t sjis) {
    size_t n = 0, pos = 0;
    while (pos < text.size() && n < sjis) n += static_cast<size_t>(ShiftJisCharLength(NextCodePoint(text, pos)));
    return pos;
}

}  // namespace

void OutputPaneText::Append(std::string_view line) {
    const size_t n = ShiftJisLength(line);
    lastTrim_ = 0;
    if (n + sjisBytes_ > kLimit) {
        // Keep at most the first 32767 bytes, then drop the first n of them.
        const size_t keepEnd = Utf8PrefixWithinShiftJis(text_, kLimit - 1);
        const size_t cut = std::min(keepEnd, PrefixCovering(text_, n));
        text_.erase(keepEnd);
        text_.erase(0, cut);
        lastTrim_ = cut;
        sjisBytes_ = ShiftJisLength(text_);
    }
    text_.append(line);
    sjisBytes_ += n;
}

void OutputPaneText::SetText(std::string_view text) {
    text_.assign(text);
    sjisBytes_ = ShiftJisLength(text_);
    lastTrim_ = 0;
}

}  // namespace kestrin
