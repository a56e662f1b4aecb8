#include "base/text_encoding.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(TextEncoding, ShiftJisFilesAreConvertedAndUtf8KeptAsItIs) {
    const std::string sjis = "\x83\x65\x83\x58\x83\x67";  // テスト in CP932
    EXPECT_FALSE(IsValidUtf8(sjis));
    EXPECT_EQ(DecodeSequenceText(sjis), "テスト");
    EXPECT_EQ(DecodeSequenceText("テスト"), "テスト");
    EXPECT_EQ(DecodeSequenceText("\xEF\xBB\xBFprint"), "print");
    EXPECT_EQ(Utf8ToCp932("テスト"), sjis);
}

// Bytes that are valid UTF-8 and valid CP932 at once are read by which characters they make.
TEST(TextEncoding, AutomaticRuleReadsAmbiguousBytesAsMeant) {
    struct Case { const char* raw; const char* text; };
    for (const Case& c : {
             Case{"PRINT \"\xCA\xB2\";", "PRINT \"ﾊｲ\";"},             // ﾊｲ, not U+02B2
             Case{"\xD7\xB2\xC4\xDE", "ﾗｲﾄﾞ"},                        // not valid UTF-8 at all
             Case{"\xDA\xB0", "ﾚｰ"},                                   // U+06B0 would be Arabic
             Case{"// \xCE\xBC \xCF\x89 \xC2\xB0", "// μ ω °"},     // Greek and Latin-1 stay UTF-8
             Case{"// \xD0\x96", "// Ж"},                              // Cyrillic stays UTF-8
             Case{"\xCA\xB2 \xE3\x83\x86\n", "ʲ テ\n"},              // not CP932 (86 0A): stays UTF-8
             Case{"\xEF\xBB\xBF\xCA\xB2", "ʲ"},                      // a BOM says UTF-8
         })
        EXPECT_EQ(DecodeSequenceText(c.raw), c.text) << c.raw;
}

TEST(TextEncoding, ForcedEncodingWinsOverTheRule) {
    EXPECT_EQ(DecodeSequenceText("\xCA\xB2", SequenceEncoding::kUtf8), "ʲ");
    EXPECT_EQ(DecodeSequenceText("\xCE\xBC", SequenceEncoding::kCp932), "ﾎｼ");
    EXPECT_EQ(DecodeSequenceText("a\x83\x65", SequenceEncoding::kUtf8), "a\xEF\xBF\xBD\x65");
    // Found by the text fuzz target: a BOM, then an incomplete character before a quote.
    EXPECT_EQ(DecodeSequenceText("\xEF\xBB\xBF\xA2\xE3\x82\"\xFA"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\xEF\xBF\xBD");
    SequenceEncoding encoding = SequenceEncoding::kAuto;
    EXPECT_TRUE(ParseSequenceEncoding("CP932", encoding));
    EXPECT_EQ(encoding, SequenceEncoding::kCp932);
    EXPECT_TRUE(ParseSequenceEncoding("utf-8", encoding));
    EXPECT_EQ(encoding, SequenceEncoding::kUtf8);
    EXPECT_FALSE(ParseSequenceEncoding("latin1", encoding));
}

TEST(TextEncoding, HalfWidthKatakanaAndDoubleByteLengths) {
    struct Case { const char* text; size_t bytes; };
    for (const Case& c : {Case{"abc", 3}, Case{"ﾏｲ ｺﾝﾋﾟｭｰﾀ", 10}, Case{"既に", 4}, Case{"", 0}, Case{"a漢ｱ", 4}}) {
        EXPECT_EQ(ShiftJisLength(c.text), c.bytes) << c.text;
        EXPECT_EQ(Utf8ToCp932(c.text).size(), c.bytes) << c.text;
    }
}

TEST(TextEncoding, PrefixNeverCutsACharacter) {
    EXPECT_EQ(Utf8PrefixWithinShiftJis("a漢b", 2), 1u);
    EXPECT_EQ(Utf8PrefixWithinShiftJis("a漢b", 3), 4u);
    EXPECT_EQ(Utf8PrefixWithinShiftJis("abc", 10), 3u);
}

TEST(TextEncoding, InvalidUtf8IsRecognised) {
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));   // overlong
    EXPECT_FALSE(IsValidUtf8("\xE3\x81"));   // truncated
    EXPECT_TRUE(IsValidUtf8("\xEF\xBF\xBD"));  // a real U+FFFD
}

// A drive's text on its way to a terminal: control characters of every kind become '?'.
TEST(TextEncoding, PrintableTextReplacesControlCharacters) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text stays", "QVE Ver1.00", "QVE Ver1.00"},
        {"Japanese stays", "ｻｰﾎﾞ ドライブ", "ｻｰﾎﾞ ドライブ"},
        {"a byte left by a half rewrite", std::string("QV\x01-2", 5), "QV?-2"},
        {"an escape sequence", "\x1b[2J\x1b]0;title\x07", "?[2J?]0;title?"},
        {"line ends, tab, DEL", "a\r\nb\tc\x7f", "a??b?c?"},
        {"a C1 control (CSI as UTF-8)", "x\xC2\x9B" "31m", "x?31m"},
        {"a NUL inside", std::string("a\0b", 3), "a?b"},
        {"a byte that is no UTF-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace kestrin
