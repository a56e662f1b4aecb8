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

}  // namespace
}  // namespace kestrin
