#include "app/output_pane_text.h"

#include "base/text_encoding.h"

namespace kestrin {
void OutputPaneText::Append(std::string_view line) {
    const size_t n = ShiftJisLength(line);
    lastTrim_ = 0;
    if (n + sjisBytes_ > kLimit) Trim(n);
    text_.append(line);
    sjisBytes_ += n;
}

// Keeps at most the first 32767 bytes, then drops the first n of them. Only the characters cut off
// are counted, so a full pane costs the length of the new line, not of the whole text.
void OutputPaneText::Trim(size_t n) {
    while (sjisBytes_ > kLimit - 1) DropLastCharacter();
    size_t pos = start_, dropped = 0;
    while (pos < text_.size() && dropped < n)
        dropped += static_cast<size_t>(ShiftJisCharLength(NextCodePoint(text_, pos)));
    lastTrim_ = pos - start_;
    start_ = pos;
    sjisBytes_ -= dropped;
    if (start_ > kLimit) {
        text_.erase(0, start_);
        start_ = 0;
    }
}

void OutputPaneText::DropLastCharacter() {
    size_t start = text_.size() - 1;
    while (start > start_ && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    sjisBytes_ -= static_cast<size_t>(ShiftJisCharLength(NextCodePoint(text_, pos)));
    text_.erase(start);
}

void OutputPaneText::SetText(std::string_view text) {
    text_.assign(text);
    start_ = 0;
    sjisBytes_ = ShiftJisLength(text_);
    lastTrim_ = 0;
}

}  // namespace kestrin
