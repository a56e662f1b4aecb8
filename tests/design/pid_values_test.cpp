#include "design/pid_values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrin {
namespace {

FilterSet TwoStages() {
    FilterSet set;
    const std::vector<float> grid = {10, 100};
    set.SetCount(2);
    set.SetStage(0, true, FilterType::Notch, 100, 0.05, 0.5, grid);
    set.SetStage(1, true, FilterType::LowPass, 300, 0.7, 0, grid);
    return set;
}

TEST(ParameterFile, TheInitialValuesAreWrittenByteForByte) {
    EXPECT_EQ(FormatParameterFile(PidDesignValues{}, FilterSet{}),
              "P\t2\r\nI\t0.1\r\nD\t32\r\nStart\t1\r\nStop\t900\r\nDiv\t100\r\nDlyPID\t0.00022\r\nDlyIIR\t0.000105\r\n"
              "1\t\t0\t0\t0\r\n2\t\t0\t0\t0\r\n3\t\t0\t0\t0\r\n4\t\t0\t0\t0\r\n"
              "5\t\t0\t0\t0\r\n6\t\t0\t0\t0\r\n7\t\t0\t0\t0\r\n8\t\t0\t0\t0\r\n");
}

TEST(ParameterFile, StagesAreWrittenWithTheirTypeAndSixDigits) {
    PidDesignValues v;
    v.p = 1234567;  // %g: six significant digits
    const std::string text = FormatParameterFile(v, TwoStages());
    EXPECT_EQ(text.rfind("P\t1.23457e+06\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\n1\tNF\t100\t0.05\t0.5\r\n2\tLPF\t300\t0.7\t0\r\n3\t\t0\t0\t0\r\n"), std::string::npos);
}

TEST(ParameterFile, KeysInAnyOrderTheLastOneWinsOthersAreIgnored) {
    PidDesignValues v;
    const auto filters = ParseParameterFile(
        "Stop\t450\nP\t5\nbogus\t9\nP\t7.5\r\nDiv\t12.7\nI\tabc\nno tab line\nDlyIIR\t1e-4\n\n3\tNF\t50\t0.1\t0.2\n"
        "1\t\t0\t0\t0\n2\tLPF\t300\t0.7\t0",
        v);
    EXPECT_EQ(v.p, 7.5);
    EXPECT_EQ(v.i, 0);
    EXPECT_EQ(v.d, 32);
    EXPECT_EQ(v.stop, 450);
    EXPECT_EQ(v.division, 12);
    EXPECT_EQ(v.iirDelay, 1e-4);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].type, FilterType::Notch);
    EXPECT_EQ(filters[0].omega, 50);
    EXPECT_EQ(filters[1].type, FilterType::LowPass);
    EXPECT_EQ(filters[1].zn1, 0.7);
}

TEST(ParameterFile, TheFilterLineReader) {
    struct Case {
        const char* line;
        bool stage;
        double omega, zn1, zn2;
    };
    for (const Case& c : {Case{"1\tNF\t-5\t0.05\t0.5", true, 1.0, 0.05, 0.5}, Case{"1\tNF\t0\t0.05\t0.5", true, 1.0, 0.05, 0.5},
                          Case{"2\tLPF\t300\t0.7\t0", true, 300, 0.7, 0}, Case{"4\t\t0\t0\t0", false, 0, 0, 0},
                          Case{"1\tnf\t100\t1\t2", false, 0, 0, 0}, Case{"1", false, 0, 0, 0},
                          Case{"1\tNF\t200\t0.1\t0.3\r", true, 200, 0.1, 0.3}}) {
        const auto f = ParseFilterLine(c.line);
        ASSERT_EQ(f.has_value(), c.stage) << c.line;
        if (!f) continue;
        EXPECT_EQ(f->omega, c.omega) << c.line;
        EXPECT_EQ(f->zn1, c.zn1) << c.line;
        EXPECT_EQ(f->zn2, c.zn2) << c.line;
    }
}

TEST(PidDesignValues, ARefusedValueStopsTheTakingThere) {
    PidDesignValues entered;
    entered.p = 5;
    entered.start = 0.5;  // below 1
    entered.stop = 500;
    entered.drawPlant = true;
    PidDesignValues taken;
    const auto refused = TakePidDesignValues(entered, taken);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->controlId, 1027);
    EXPECT_STREQ(refused->label, "Start :");
    EXPECT_EQ(taken.p, 5);
    EXPECT_EQ(taken.start, 1);
    EXPECT_EQ(taken.stop, 900);
    EXPECT_FALSE(taken.drawPlant);

    entered.start = 2;
    entered.division = 0;
    EXPECT_EQ(TakePidDesignValues(entered, taken)->controlId, 1029);
    entered.division = 1000;
    entered.pidDelay = std::nan("");
    EXPECT_EQ(TakePidDesignValues(entered, taken)->controlId, 1031);
    entered.pidDelay = 10;
    EXPECT_FALSE(TakePidDesignValues(entered, taken));
    EXPECT_EQ(taken, entered);
    entered.d = -1;
    EXPECT_EQ(FirstOutOfRange(entered)->controlId, 1025);
}

}  // namespace
}  // namespace kestrin
