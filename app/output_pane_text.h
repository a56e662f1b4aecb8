#pragma once
// The output pane's share of channel text: at most 32768 bytes (counted in CP932), the oldest
// bytes dropped first, cut at a byte count rather than at a line boundary.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin {

class OutputPaneText {
public:
    static constexpr size_t kLimit = 32768;

    // Appends one line (with its "\r\n"), trimming the oldest text first when needed.
    void Append(std::string_view line);
    // Text typed by the user into the pane counts as well.
    void SetText(std::string_view text);

    std::string_view Text() const { return std::string_view(text_).substr(start_); }
    size_t ShiftJisBytes() const { return sjisBytes_; }
    // UTF-8 bytes dropped from the front by the last Append (what a bound view must remove).
    size_t LastTrim() const { return lastTrim_; }

private:
    void Trim(size_t n);
    void DropLastCharacter();

    // The text is text_ from start_: a cut from the front only moves start_, and the bytes before it
    // leave text_ in one move once they outweigh the limit, so a full pane does not move its whole
    // text for every line.
    std::string text_;
    size_t start_ = 0;
    size_t sjisBytes_ = 0;
    size_t lastTrim_ = 0;
};

}  // namespace kestrin
