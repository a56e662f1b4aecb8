/*
 * Checks that MakeApplySequence turns PID gains and a filter set into a drive script, or into an
 * error with empty text. The tests read the script back with a regex that recovers the slot and
 * value of each load in order. They also check the header and target lines, and that unstable
 * applied stages and unusable targets are refused. Plain-decimal number formatting and the line
 * length limit are covered too. ApplyTargetProblem and UnstableStageProblem must report exactly
 * what MakeApplySequence reports.
 */
#include "design/apply_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace kestrin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Frequency grid passed to each SetStage call; no assertion here depends on its values.
const std::vector<float> kGrid = {10, 100, 300};

// Two applied stages, a notch with three fields and a low-pass with two; SetCount follows SetStage
// so the count covers both filled slots.
FilterSet NotchAndLowPass() {
    FilterSet set;
    set.SetStage(0, true, FilterType::Notch, 350.5, 0.0123, 0.3, kGrid);
    set.SetStage(1, true, FilterType::LowPass, 300, 0.7, 0, kGrid);
    set.SetCount(2);
    return set;
}

PidDesignValues Gains(double p, double i, double d) {
    PidDesignValues v;
    v.p = p;
    v.i = i;
    v.d = d;
    return v;
}

// The (slot, value) pairs the sequence loads through `gosub put_gain`, and the (stage, kind)
// pairs through `gosub put_kind`, in order.
std::vector<std::pair<std::string, std::string>> Loads(const std::string& text, const char* sub, const char* value) {
    // The value group takes only digits and dots, so a load written with a sign or an exponent
    // would not be counted at all.
    const std::regex load(std::string("n = (\\d+);\n") + value + " = ([0-9.]+);\ngosub " + sub + ";\n");
    std::vector<std::pair<std::string, std::string>> found;
    // Matches come left to right without overlap, so the pairs keep the order in which the script
    // loads them.
    for (std::sregex_iterator it(text.begin(), text.end(), load), end; it != end; ++it)
        found.emplace_back((*it)[1], (*it)[2]);
    return found;
}

TEST(ApplySequence, LoadsEveryStageFieldThenItsKindThenTheGains) {
    const ApplySequence s = MakeApplySequence(Gains(3.5, 0.04, 120), NotchAndLowPass(), {5, "QVD"}, "made by a test");
    ASSERT_TRUE(s.Ok()) << s.error;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Stage fields fill slots from 8 upward; the low-pass has no third field, so stage 2 takes
    // only 11 and 12, and the three gains come last in slots 0 to 2.
    EXPECT_EQ(Loads(s.text, "put_gain", "v"), (Pairs{{"8", "350.5"}, {"9", "0.0123"}, {"10", "0.3"},  // stage 1
                                                     {"11", "300"}, {"12", "0.7"},                   // stage 2
                                                     {"0", "3.5"}, {"1", "0.04"}, {"2", "120"}}));
    // All eight kind slots are loaded even with two stages: notch loads 1, low-pass 2, and the six
    // unused slots load 0.
    EXPECT_EQ(Loads(s.text, "put_kind", "k"), (Pairs{{"0", "1"}, {"1", "2"}, {"2", "0"}, {"3", "0"}, {"4", "0"},
                                                     {"5", "0"}, {"6", "0"}, {"7", "0"}}));
    // The note passed in becomes a comment line, and the command set line is immediately followed
    // by start.
    EXPECT_THAT(s.text, HasSubstr("// made by a test\n"));
    EXPECT_THAT(s.text, HasSubstr("CMDQVD;\nstart;\n"));
    EXPECT_THAT(s.text, HasSubstr("id = 5;\n"));
    EXPECT_THAT(s.text, HasSubstr("r = write_mot_cmd(id, &01, n, v);\n"));
    EXPECT_THAT(s.text, HasSubstr("r = read_mot_cmd(id, &02, n);\n"));
    EXPECT_THAT(s.text, HasSubstr("if (read_data_f != v);\n"));
}

// A stage whose poles lie outside the unit circle would make the drive's loop run away: no
// sequence loads it. One that is switched off is switched off in the drive, so it may stay.
TEST(ApplySequence, AnUnstableStageIsNeverLoaded) {
    for (FilterType type : {FilterType::LowPass, FilterType::Notch}) {
        FilterSet set = NotchAndLowPass();
        // 800 Hz is above half the 1 kHz sample rate, where the biquad tests show both kinds
        // turning unstable, so the same stage is tried as each type.
        set.SetStage(2, true, type, 800, 0.7, 0.9, kGrid);
        set.SetCount(3);
        const ApplySequence s = MakeApplySequence(Gains(1, 0, 0), set, {}, "test");
        EXPECT_FALSE(s.Ok());
        // On refusal the text is empty, so no partial script exists to be sent.
        EXPECT_EQ(s.text, "");
        EXPECT_THAT(s.error, HasSubstr("stage 3 ("));
        EXPECT_THAT(s.error, HasSubstr("800 Hz"));
        EXPECT_THAT(s.error, HasSubstr("このﾌｨﾙﾀは不安定です"));
        EXPECT_EQ(UnstableStageProblem(set), s.error);

        // The stage keeps its values but is switched off; the script then notes it as off and
        // writes none of its fields.
        set.SetApplied(2, false);
        const ApplySequence off = MakeApplySequence(Gains(1, 0, 0), set, {}, "test");
        ASSERT_TRUE(off.Ok()) << off.error;
        EXPECT_THAT(off.text, HasSubstr("// stage 3: off\n"));
        EXPECT_THAT(off.text, Not(HasSubstr("v = 800;")));
    }
}

TEST(ApplySequence, AStageSwitchedOffIsOffInTheDrive) {
    FilterSet set = NotchAndLowPass();
    // With the notch switched off, its kind slot loads 0 and its 350.5 is never written, while all
    // eight kinds are still loaded.
    set.SetApplied(0, false);
    const ApplySequence s = MakeApplySequence(Gains(1, 0, 0), set, {}, "test");
    ASSERT_TRUE(s.Ok());
    const auto kinds = Loads(s.text, "put_kind", "k");
    ASSERT_EQ(kinds.size(), 8u);
    EXPECT_EQ(kinds[0], std::make_pair(std::string("0"), std::string("0")));
    EXPECT_THAT(s.text, Not(HasSubstr("v = 350.5;")));
}

TEST(ApplySequence, EveryLineFitsTheLanguage) {
    // Tiny and large values stay plain decimals (the language reads no exponent) of at most 20
    // characters, and every line stays within a stored line.
    FilterSet set;
    // 1.5e-7 must come out as 0.00000015, since exponents cannot be read.
    set.SetStage(0, true, FilterType::Notch, 450.125, 1.5e-7, 0.00004, kGrid);
    set.SetCount(1);
    const ApplySequence s = MakeApplySequence(Gains(1000000, 0.000123456789, 5e-9), set, {255, "QVI"}, "test");
    ASSERT_TRUE(s.Ok());
    EXPECT_THAT(s.text, HasSubstr("v = 0.00000015;\n"));
    EXPECT_THAT(s.text, HasSubstr("v = 0.00004;\n"));
    EXPECT_THAT(s.text, HasSubstr("v = 1000000;\n"));
    EXPECT_THAT(s.text, HasSubstr("v = 0.000123456789;\n"));
    EXPECT_THAT(s.text, HasSubstr("v = 0.000000005;\n"));
    std::istringstream lines(s.text);
    for (std::string line; std::getline(lines, line);) {
        // 120 characters is the stored line limit checked for every line.
        EXPECT_LE(line.size(), 120u) << line;
        // Only value lines are checked for 'e', because other lines contain words with that
        // letter.
        if (line.rfind("v = ", 0) == 0) {
            EXPECT_EQ(line.find('e'), std::string::npos) << line;
        }
    }
}

TEST(ApplySequence, TargetsThatCannotCarryTheDesignAreRefused) {
    // Each refused target gives exactly its message and an empty text.
    const struct {
        ApplyTarget target;
        const char* error;
    } cases[] = {
        {{256, "QVE"}, "device ID 256 outside 0 to 255"},
        {{-1, "QVE"}, "device ID -1 outside 0 to 255"},
        {{1, "XYZ"}, "no command set is called \"XYZ\""},
        {{1, "SNS"}, "command set SNS has no gain table (a sensor set)"},
        {{1, "SNB"}, "command set SNB has no gain table (a sensor set)"},
    };
    for (const auto& c : cases) {
        const ApplySequence s = MakeApplySequence(Gains(1, 0, 0), NotchAndLowPass(), c.target, "test");
        EXPECT_EQ(s.error, c.error);
        EXPECT_TRUE(s.text.empty());
    }
    // An empty string from ApplyTargetProblem means the target is usable; these six sets are
    // accepted.
    for (const char* set : {"QVA", "QVB", "QVC", "QVD", "QVE", "QVI"})
        EXPECT_EQ(ApplyTargetProblem({1, set}), "") << set;
}

}  // namespace
}  // namespace kestrin
