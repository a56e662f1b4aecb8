#include "app/output_pane_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace kestrin {
namespace {

TEST(OutputPaneText, TrimsTheOldestBytesAtAByteCount) {
    OutputPaneText pane;
    std::string old;
    for (size_t i = 0; i < OutputPaneText::kLimit - 8; ++i) old += static_cast<char>('a' + i % 26);
    pane.SetText(old);
    const std::string line = "0123456789abcdefgh\r\n";  // 20 bytes
    pane.Append(line);
    EXPECT_EQ(pane.Text(), old.substr(20) + line);
    EXPECT_EQ(pane.LastTrim(), 20u);
}

// A long run of lines: the text stays the newest whole lines of the stream, line after line, while
// the cut-off bytes are let go in bulk now and then.
TEST(OutputPaneText, ALongRunKeepsTheNewestBytesOfTheStream) {
    OutputPaneText pane;
    std::string stream;
    for (int i = 0; i < 2000; ++i) {
        char line[101];
        std::snprintf(line, sizeof line, "%-98d\r\n", i);  // 100 bytes
        pane.Append(line);
        stream += line;
        const size_t kept = std::min<size_t>(stream.size(), 32700);  // 327 whole lines
        ASSERT_EQ(pane.Text(), std::string_view(stream).substr(stream.size() - kept)) << i;
        ASSERT_EQ(pane.LastTrim(), i < 327 ? 0u : 100u) << i;
    }
}

TEST(OutputPaneText, LineLongerThanThePaneEmptiesItFirst) {
    OutputPaneText pane;
    pane.Append("old line\r\n");
    const std::string huge(OutputPaneText::kLimit + 100, 'z');
    pane.Append(huge);
    EXPECT_EQ(pane.Text(), huge);
}

TEST(OutputPaneText, CountsShiftJisBytesAndNeverSplitsACharacter) {
    OutputPaneText pane;
    std::string kanji;
    for (int i = 0; i < 16383; ++i) kanji += "漢";  // 32766 CP932 bytes
    pane.SetText(kanji);
    EXPECT_EQ(pane.ShiftJisBytes(), 32766u);
    pane.Append("abc\r\n");  // 5 bytes: 32771 > 32768, so 5 bytes go: three characters whole
    EXPECT_EQ(pane.Text().substr(0, 3), "漢");
    EXPECT_EQ(pane.ShiftJisBytes(), 32766u - 6u + 5u);
    EXPECT_EQ(pane.Text().substr(pane.Text().size() - 5), "abc\r\n");
}

// A full pane keeps its first 32767 bytes before the front is cut; a double-byte character that
// would straddle that bound goes as a whole.
TEST(OutputPaneText, FullPaneLosesItsTailBeyond32767Bytes) {
    struct Case {
        std::string tail;
        size_t kept;  // bytes of `tail` that survive
    } cases[] = {{"xy", 1}, {"x漢", 1}, {"漢", 0}};
    const std::string line = "0123456789abcdefgh\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        OutputPaneText pane;
        const std::string head(OutputPaneText::kLimit - (c.tail == "漢" ? 2 : c.tail == "xy" ? 2 : 3), 'a');
        pane.SetText(head + c.tail);
        ASSERT_EQ(pane.ShiftJisBytes(), OutputPaneText::kLimit);
        pane.Append(line);
        EXPECT_EQ(pane.Text(), head.substr(20) + c.tail.substr(0, c.kept) + line);
        EXPECT_EQ(pane.ShiftJisBytes(), head.size() - 20 + c.kept + line.size());
    }
}

TEST(OutputPaneText, HalfWidthKatakanaIsOneByte) {
    OutputPaneText pane;
    pane.Append("ｽﾃｯﾌﾟ実行");
    EXPECT_EQ(pane.ShiftJisBytes(), 5u + 4u);
}

}  // namespace
}  // namespace kestrin
