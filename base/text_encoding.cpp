/*
 * Converts and measures text between UTF-8 and CP932, keeping no state between calls.
 * NextCodePoint is the one UTF-8 decoder. Validation, printing, forced-UTF-8 repair, the
 * plausibility test and CP932 byte counting all walk text through it, and Convert uses it to skip
 * a bad UTF-8 input character whole. DecodeSequenceText ties the checks together in order: BOM
 * first, then the ASCII shortcut, then for kAuto a choice between UTF-8 and CP932 before
 * converting.
 */
#include "base/text_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>
#include <vector>

namespace kestrin {
namespace {

// Converts with iconv; an undecodable input byte is replaced by `bad` and skipped.
std::string Convert(const char* to, const char* from, std::string_view in, std::string_view bad) {
    iconv_t cd = iconv_open(to, from);
    // When iconv cannot open this pair, the input comes back unconverted.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out;
    std::vector<char> buf(4096);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buf.data();
        size_t dstLeft = buf.size();
        // iconv converts as much as fits in the 4096-byte buffer. Its output is appended on every
        // round, error or not, so text converted before a bad unit is kept.
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf.data(), dst);
        if (r != static_cast<size_t>(-1)) continue;
        // E2BIG only means the buffer filled; the next round empties it and goes on.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: replace one input unit and go on.
        out.append(bad);
        // From UTF-8, a whole decoded character is skipped, so a three-byte character CP932 has no
        // code for gives one replacement rather than three. A malformed byte still advances one.
        // From other sources one byte is skipped.
        const bool fromUtf8 = std::string_view(from) == "UTF-8";
        size_t skip = 1;
        if (fromUtf8) {
            size_t pos = static_cast<size_t>(src - in.data());
            NextCodePoint(in, pos);
            skip = pos - static_cast<size_t>(src - in.data());
        }
        src += skip;
        srcLeft -= skip;
    }
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    // A call with no input lets iconv write any closing shift sequence into the buffer.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf.data(), dst);
    iconv_close(cd);
    return out;
}

}  // namespace

std::string PrintableText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        const size_t start = pos;
        const char32_t cp = NextCodePoint(utf8, pos);
        // This covers C0 below 0x20, DEL 0x7F and C1 0x80-0x9F, so tab and line ends also become
        // '?'.
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        if (control) out += '?';
        else if (cp == 0xFFFD) out += "\xEF\xBF\xBD";
        else out.append(utf8.substr(start, pos - start));
    }
    return out;
}

char32_t NextCodePoint(std::string_view s, size_t& pos) {
    const auto c0 = static_cast<unsigned char>(s[pos]);
    auto cont = [&](size_t i) -> int {
        // Returns the six payload bits of the byte `i` ahead. It gives -1 past the end or when the
        // byte is not of the form 10xxxxxx.
        if (pos + i >= s.size()) return -1;
        auto c = static_cast<unsigned char>(s[pos + i]);
        return (c & 0xC0) == 0x80 ? (c & 0x3F) : -1;
    };
    if (c0 < 0x80) { ++pos; return c0; }
    int n = 0;
    char32_t cp = 0, min = 0;
    // The lead byte sets how many continuation bytes follow, its own payload bits and the least
    // code point that length may carry. Example: C3 A9 gives n=1 and cp=0x03, then (0x03<<6)|0x29
    // = U+00E9.
    if ((c0 & 0xE0) == 0xC0) { n = 1; cp = c0 & 0x1F; min = 0x80; }
    else if ((c0 & 0xF0) == 0xE0) { n = 2; cp = c0 & 0x0F; min = 0x800; }
    else if ((c0 & 0xF8) == 0xF0) { n = 3; cp = c0 & 0x07; min = 0x10000; }
    else { ++pos; return 0xFFFD; }
    for (int i = 1; i <= n; ++i) {
        int c = cont(i);
        if (c < 0) { ++pos; return 0xFFFD; }
        cp = (cp << 6) | static_cast<char32_t>(c);
    }
    // This refuses overlong forms (C0 80 decodes to 0, below min 0x80), values past U+10FFFF and
    // surrogates. Each error advances one byte only, so the caller resynchronises at the next
    // byte.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++pos; return 0xFFFD; }
    pos += static_cast<size_t>(n) + 1;
    return cp;
}

bool IsValidUtf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t before = pos;
        if (NextCodePoint(text, pos) == 0xFFFD) {
            // A literal U+FFFD is three bytes; an error advances one.
            if (pos - before == 1) return false;
        }
    }
    return true;
}

std::string Cp932ToUtf8(std::string_view text) { return Convert("UTF-8", "CP932", text, "\xEF\xBF\xBD"); }

std::string Utf8ToCp932(std::string_view text) { return Convert("CP932", "UTF-8", text, "?"); }

// Forced UTF-8 still gives valid UTF-8: every byte that does not decode becomes U+FFFD (iconv's
// UTF-8 to UTF-8 lets some invalid sequences through).
static std::string ReplaceInvalidUtf8(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t pos = 0; pos < raw.size();) {
        const size_t start = pos;
        const char32_t cp = NextCodePoint(raw, pos);
        // A one-byte advance with U+FFFD marks an error; a literal U+FFFD advances three and is
        // copied as it is.
        const bool bad = cp == 0xFFFD && pos - start == 1;
        out.append(bad ? std::string_view("\xEF\xBF\xBD") : raw.substr(start, pos - start));
    }
    return out;
}

bool ParseSequenceEncoding(std::string_view name, SequenceEncoding& encoding) {
    std::string lower(name);
    // Lowercasing byte by byte lets "UTF-8" and "SJIS" match. On no match `encoding` is left
    // untouched.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, SequenceEncoding> kNames[] = {
        {"auto", SequenceEncoding::kAuto},   {"utf-8", SequenceEncoding::kUtf8},
        {"utf8", SequenceEncoding::kUtf8},   {"cp932", SequenceEncoding::kCp932},
        {"shift-jis", SequenceEncoding::kCp932}, {"sjis", SequenceEncoding::kCp932},
    };
    for (const auto& [text, value] : kNames) {
        if (lower != text) continue;
        encoding = value;
        return true;
    }
    return false;
}

bool IsValidCp932(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // ASCII and half-width katakana A1-DF are single bytes.
        if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) continue;
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        // ++i steps to the trail byte, so a lead byte at the very end fails. Bytes 80, A0 and
        // FD-FF are no lead.
        if (!lead || ++i == text.size()) return false;
        const auto t = static_cast<unsigned char>(text[i]);
        // Only the trail byte's range is checked, not whether the pair is assigned.
        if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
    }
    return true;
}

bool HasImplausibleUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const char32_t cp = NextCodePoint(text, pos);
        // Only two-byte characters U+0080-07FF are judged. U+FFFD from an error lies above them
        // and passes.
        if (cp < 0x80 || cp >= 0x800) continue;
        const bool latin1 = cp >= 0xA0 && cp <= 0xFF;
        const bool greek = cp >= 0x391 && cp <= 0x3C9;
        const bool cyrillic = cp >= 0x401 && cp <= 0x45F;
        if (!latin1 && !greek && !cyrillic) return true;
    }
    return false;
}

std::string DecodeSequenceText(std::string_view raw, SequenceEncoding encoding) {
    // A BOM overrides even a forced kCp932.
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") {
        raw.remove_prefix(3);
        encoding = SequenceEncoding::kUtf8;
    }
    // ASCII is the same text in UTF-8 under every rule below: no pass over it decodes anything.
    const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // ASCII under a forced kCp932 still goes through iconv.
    if (ascii && encoding != SequenceEncoding::kCp932) return std::string(raw);
    if (encoding == SequenceEncoding::kAuto)
        encoding = IsValidUtf8(raw) && !(HasImplausibleUtf8(raw) && IsValidCp932(raw)) ? SequenceEncoding::kUtf8
                                                                                        : SequenceEncoding::kCp932;
    if (encoding == SequenceEncoding::kCp932) return Cp932ToUtf8(raw);
    // Text chosen as UTF-8 by kAuto is already valid, so this only copies it.
    return ReplaceInvalidUtf8(raw);
}

int ShiftJisCharLength(char32_t cp) {
    if (cp < 0x80) return 1;
    if (cp >= 0xFF61 && cp <= 0xFF9F) return 1;  // half-width katakana
    return 2;
}

size_t ShiftJisLength(std::string_view utf8) {
    size_t n = 0;
    for (size_t pos = 0; pos < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[pos]);
        if (c < 0x80) { ++n; ++pos; continue; }
        // A malformed byte decodes to U+FFFD and counts 2.
        n += static_cast<size_t>(ShiftJisCharLength(NextCodePoint(utf8, pos)));
    }
    return n;
}

size_t Utf8PrefixWithinShiftJis(std::string_view utf8, size_t limit) {
    // An ASCII character is one byte in both encodings.
    size_t pos = 0;
    // A leading ASCII run counts one byte each, bounded by `limit`, before decoding starts.
    for (const size_t ascii = std::min(utf8.size(), limit); pos < ascii && static_cast<unsigned char>(utf8[pos]) < 0x80;)
        ++pos;
    size_t n = pos;
    while (pos < utf8.size()) {
        size_t next = pos;
        const char32_t cp = NextCodePoint(utf8, next);
        const auto len = static_cast<size_t>(ShiftJisCharLength(cp));
        // Example: with limit 3, "aあい" takes a (n=1) and あ (n=3). い would make 5, so 4 is
        // returned, the UTF-8 bytes of "aあ".
        if (n + len > limit) break;
        n += len;
        pos = next;
    }
    return pos;
}

}  // namespace kestrin
