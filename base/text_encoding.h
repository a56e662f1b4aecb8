#pragma once
// Text is UTF-8 inside the program. Sequence files may be Shift-JIS (CP932); byte limits of the
// system count the bytes a text takes in CP932, which ShiftJisLength gives for UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin {

bool IsValidUtf8(std::string_view text);

// CP932 -> UTF-8. Bytes that do not decode become U+FFFD.
std::string Cp932ToUtf8(std::string_view text);
// UTF-8 -> CP932. Characters CP932 lacks become '?'.
std::string Utf8ToCp932(std::string_view text);

// File contents as UTF-8: kept when valid UTF-8 (a BOM is dropped), else converted from CP932.
std::string DecodeSequenceText(std::string_view raw);

// Bytes one code point takes in CP932: 1 for ASCII and half-width katakana, else 2.
int ShiftJisCharLength(char32_t cp);
// Bytes of the UTF-8 text in CP932.
size_t ShiftJisLength(std::string_view utf8);
// Length in UTF-8 bytes of the longest prefix of `utf8` that takes at most `limit` CP932 bytes;
// never cuts a character.
size_t Utf8PrefixWithinShiftJis(std::string_view utf8, size_t limit);

// Decodes the code point at text[pos] and advances pos; invalid bytes give U+FFFD and advance one byte.
char32_t NextCodePoint(std::string_view text, size_t& pos);

}  // namespace kestrin
