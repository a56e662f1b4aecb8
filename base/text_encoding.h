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

// How the bytes of a sequence file are taken: by the rule of DecodeSequenceText, or forced.
enum class SequenceEncoding { kAuto, kUtf8, kCp932 };

// Reads "auto", "utf-8" (or "utf8") and "cp932" (or "shift-jis", "sjis"), in any letter case.
[[nodiscard]] bool ParseSequenceEncoding(std::string_view name, SequenceEncoding& encoding);

// True when `text` is well-formed CP932: ASCII, half-width katakana, or a lead byte with its trail byte.
bool IsValidCp932(std::string_view text);

// True when valid UTF-8 `text` holds a character a sequence file has no use for but CP932 text read
// as UTF-8 gives (see DecodeSequenceText).
bool HasImplausibleUtf8(std::string_view text);

// File contents as UTF-8. A UTF-8 BOM means UTF-8 (the BOM is dropped); otherwise `encoding` decides,
// and kAuto keeps valid UTF-8 unless HasImplausibleUtf8 holds and the bytes are valid CP932: CP932
// half-width katakana (bytes A1-DF) pair up into two-byte UTF-8 characters of U+0080-07FF, such as
// ﾊｲ (CA B2) into U+02B2. Of that range only Latin-1 (U+00A0-00FF), the Greek and the Cyrillic
// letters are taken as meant; everything else is converted from CP932.
std::string DecodeSequenceText(std::string_view raw, SequenceEncoding encoding = SequenceEncoding::kAuto);

// Bytes one code point takes in CP932: 1 for ASCII and half-width katakana, else 2.
int ShiftJisCharLength(char32_t cp);
// Bytes of the UTF-8 text in CP932.
size_t ShiftJisLength(std::string_view utf8);
// Length in UTF-8 bytes of the longest prefix of `utf8` that takes at most `limit` CP932 bytes;
// never cuts a character.
size_t Utf8PrefixWithinShiftJis(std::string_view utf8, size_t limit);

// Text from outside (a drive's USB strings) made safe to print: every control character (C0, DEL,
// C1), which a terminal could take as a command, becomes '?', and a byte that is no UTF-8 becomes
// U+FFFD; everything else stays.
std::string PrintableText(std::string_view utf8);

// Decodes the code point at text[pos] and advances pos; invalid bytes give U+FFFD and advance one byte.
char32_t NextCodePoint(std::string_view text, size_t& pos);

}  // namespace kestrin
