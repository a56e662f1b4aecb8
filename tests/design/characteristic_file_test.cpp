/*
 * Tests how measured frequency characteristics are read and how the related values are handled.
 * Covered are log-spaced frequency lists with a whole-hertz fallback grid and lenient
 * leading-number parsing. Gain and phase files are read in step after their headers, and a cache
 * rereads when the files on disk change. Also checked are the range and refusal messages for
 * entered values, and the text layout of predicted characteristic files.
 */
#include "design/characteristic_file.h"

#include <gtest/gtest.h>

#include "design/frequency_grid.h"
#include "design/value_taker.h"
#include "base/text_number.h"
#include "design_test_support.h"

namespace kestrin {
namespace {

TEST(FrequencyGrid, FourPointsFromOneToAThousandHzAreTheDecades) {
    // Four log-spaced points from 1 to 1000 step by a factor of 10; a single point gives the start
    // frequency.
    const auto list = LogFrequencyList(1, 1000, 4);
    ASSERT_TRUE(list);
    const double want[] = {1, 10, 100, 1000};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR((*list)[i], want[i], want[i] * 1e-12);
    const auto single = LogFrequencyList(5, 100, 1);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_NEAR(single->front(), 5, 1e-12);
}

TEST(FrequencyGrid, AnInvalidListFallsBackToWholeHertz) {
    struct Case { double start, stop; int points; };
    // Refused lists: start equal to stop, start below 1, stop above 1000, zero points, more than
    // 1000 points, and start above stop.
    for (const Case& c : {Case{10, 10, 5}, Case{0.5, 100, 5}, Case{1, 1000.5, 5}, Case{1, 100, 0}, Case{1, 100, 1001},
                          Case{200, 100, 5}}) {
        EXPECT_FALSE(LogFrequencyList(c.start, c.stop, c.points)) << c.start << " " << c.stop << " " << c.points;
    }
    // The fallback ignores start and stop and counts whole hertz from 1 to the point count. A
    // negative count gives an empty grid, and a huge count is capped at kMaxGridPoints.
    EXPECT_EQ(SpecifiedGrid(10, 10, 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(SpecifiedGrid(1, 900, 1500).back(), 1500.0f);
    EXPECT_TRUE(SpecifiedGrid(1, 900, -4).empty());
    EXPECT_EQ(SpecifiedGrid(1, 900, 2'000'000'000).size(), static_cast<size_t>(kMaxGridPoints));
}

TEST(TextNumber, NumbersAreReadAsFarAsTheyGo) {
    struct Case { const char* text; double value; };
    // Parsing stops at the first character that cannot continue a number, and text with no number
    // gives 0, as with "--1".
    for (const Case& c : {Case{"12.5\tx", 12.5}, Case{"  -3e2", -300}, Case{"+7", 7}, Case{"abc", 0}, Case{"", 0},
                          Case{"0.000105\r", 0.000105}, Case{"--1", 0}}) {
        EXPECT_EQ(LeadingDouble(c.text), c.value) << c.text;
    }
    // LeadingInteger drops the fraction of 12.7 and clamps an overflowing value to INT_MAX.
    EXPECT_EQ(LeadingInteger("12.7"), 12);
    EXPECT_EQ(LeadingInteger("-40x"), -40);
    EXPECT_EQ(LeadingInteger("99999999999"), INT_MAX);
    EXPECT_EQ(LeadingInteger("x1"), 0);
}

class CharacteristicFileTest : public test::GraphFolderTest {};

TEST_F(CharacteristicFileTest, PairsAreReadInStepAfterTheirHeaders) {
    WriteCharacteristic("g.txt", "p.txt", 3, {1, 10, 100}, {20, 0, -3.5f}, {-90, -120, 170});
    const auto c = ReadCharacteristicFiles(File("g.txt"), File("p.txt"), 1000);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->resoCount, 3);
    EXPECT_EQ(c->frequency, (std::vector<float>{1, 10, 100}));
    EXPECT_EQ(c->gainDb, (std::vector<float>{20, 0, -3.5f}));
    EXPECT_EQ(c->phaseDeg, (std::vector<float>{-90, -120, 170}));
}

TEST_F(CharacteristicFileTest, ShortPhaseFilesBlankLinesAndCapacity) {
    // The blank line is skipped. The capacity of 3 stops the gain file at its third point. Gain
    // points beyond the shorter phase file read phase 0.
    Write("g.txt", "#Openloop\n#Reso\t4\n1\t2\n\n3\t4\n5\t6\n7\t8\n");
    Write("p.txt", "#Openloop\n#Reso\t4\n1\t-10\n\n3\t-30\n");
    const auto c = ReadCharacteristicFiles(File("g.txt"), File("p.txt"), 3);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->frequency, (std::vector<float>{1, 3, 5}));
    EXPECT_EQ(c->phaseDeg, (std::vector<float>{-10, -30, 0}));
    // A missing phase file makes the whole read fail.
    EXPECT_FALSE(ReadCharacteristicFiles(File("g.txt"), File("missing.txt"), 3));
}

TEST_F(CharacteristicFileTest, AMeasurementThatEndedEarlyGivesOnlyItsPoints) {
    // The header announces 5 points but only 3 rows exist, so 3 are read; with a count of 2 the
    // third row is ignored.
    WriteCharacteristic("g.txt", "p.txt", 5, {1, 10, 100}, {1, 2, 3}, {4, 5, 6});
    const auto early = ReadMeasuredCharacteristic({File("g.txt"), File("p.txt")});
    ASSERT_TRUE(early);
    EXPECT_EQ(early->Points(), 3u);
    WriteCharacteristic("g.txt", "p.txt", 2, {1, 10, 100}, {1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(ReadMeasuredCharacteristic({File("g.txt"), File("p.txt")})->Points(), 2u);
    EXPECT_EQ(ReadResoCount(File("g.txt")), 2);
    // A missing file gives a point count of 0.
    EXPECT_EQ(ReadResoCount(File("none.txt")), 0);
    EXPECT_EQ(ReadFrequencyColumn(File("g.txt"), 2), (std::vector<float>{1, 10}));
}

TEST_F(CharacteristicFileTest, TheCacheFollowsTheFilesOnDisk) {
    WriteCharacteristic("g.txt", "p.txt", 2, {10, 20}, {1, 2}, {-1, -2});
    CharacteristicCache cache;
    const CharacteristicPaths files{File("g.txt"), File("p.txt")};
    ASSERT_TRUE(cache.Read(files, false));
    EXPECT_EQ(cache.Read(files, false)->gainDb, (std::vector<float>{1, 2}));
    WriteCharacteristic("g.txt", "p.txt", 3, {10, 20, 30}, {1, 2, 3}, {-1, -2, -3});  // a longer file
    // The cache notices the rewritten, longer file and returns its three points.
    EXPECT_EQ(cache.Read(files, false)->Points(), 3u);
    std::filesystem::remove(File("p.txt"));
    // Once the phase file is removed, the cache returns nothing.
    EXPECT_FALSE(cache.Read(files, false));
}

TEST(ValueTaker, TheRangeMessageNamesTheRangeInFull) {
    // Only the range goes into the message; the value's label does not.
    EXPECT_EQ(RangeMessage({1000, "P", 0, 1000000}), "0 から 1000000 までの数値を入力してください。");
    EXPECT_EQ(RangeMessage({1031, "PID遅延時間 :", 0, 10}), "0 から 10 までの数値を入力してください。");
}

TEST(ValueTaker, ManyRefusalsMakeOneMessageWithTheFirstFewAndTheCount) {
    const RangeViolation omega{1035, "ωn", 1, 1000};
    const RangeViolation delay{1031, "PID遅延時間 :", 0, 10};
    // The count line comes first, then one line per refusal in the given order. The label's
    // trailing space before the colon is removed.
    EXPECT_EQ(RefusalListMessage(std::vector<RangeViolation>{delay, omega}),
              "2 件の値を受け付けませんでした。\n"
              "PID遅延時間: 0 から 10 までの数値を入力してください。\n"
              "ωn: 1 から 1000 までの数値を入力してください。");
    // With 2000 refusals, only kListedRefusals lines are listed and the rest are counted: 2000 -
    // 1995 shows that five are listed.
    const std::vector<RangeViolation> many(2000, omega);
    const std::string text = RefusalListMessage(many);
    EXPECT_EQ(text.rfind("2000 件の値を受け付けませんでした。\n", 0), 0u);
    size_t lines = 0;
    for (size_t at = text.find("ωn: "); at != std::string::npos; at = text.find("ωn: ", at + 1)) ++lines;
    EXPECT_EQ(lines, kListedRefusals);
    EXPECT_TRUE(text.ends_with("\nほか 1995 件")) << text;
}

TEST(CharacteristicFormat, PredictedFilesHaveTheMeasurementLayout) {
    // Lines end in CRLF and the point count goes into the header. Values use six decimals, so
    // 300.3003f prints as its float value 300.300293.
    EXPECT_EQ(FormatCharacteristicFile("#Predicted", "Gain", {1.5f, 300.3003f}, {-3.521744f, 12}),
              "#Predicted\r\n#Reso\t2\r\n#Freq\tGain\r\n#--------------------------------\r\n"
              "1.500000\t-3.521744\r\n300.300293\t12.000000\r\n");
}

}  // namespace
}  // namespace kestrin
