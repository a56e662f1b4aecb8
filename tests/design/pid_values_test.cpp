/*
 * Tests the text form of the PID design values with their filter stages, and the range check that
 * moves edited values into place. FormatParameterFile writes one tab-separated key line per value,
 * then eight numbered filter lines, each ending in CRLF. ParseParameterFile reads the keys back in
 * any order into a PidDesignValues and returns the stages with an error that names a line.
 * ParseFilterLine reads one filter line on its own. TakePidDesignValues copies entered values
 * until it meets one out of range and reports that control, so a format change must keep writer
 * and reader in step, as the round-trip test checks.
 */
#include "design/pid_values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrin {
namespace {

// Two enabled stages, a notch at 100 and a low-pass at 300, over a two-point grid; the tests below
// look only at the written text these stages give.
FilterSet TwoStages() {
    FilterSet set;
    const std::vector<float> grid = {10, 100};
    set.SetCount(2);
    set.SetStage(0, true, FilterType::Notch, 100, 0.05, 0.5, grid);
    set.SetStage(1, true, FilterType::LowPass, 300, 0.7, 0, grid);
    return set;
}

// Default values and an empty set must give exactly this text: eight keys, then slots 1 to 8, each
// with an empty type field and three zeros, all with CRLF endings, so any change to a default or
// to the number format shows here.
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
    // rfind at position 0 checks that the text starts with the P line. A notch is written NF and a
    // low-pass LPF, and slot 3 past the set stays an empty line.
    EXPECT_EQ(text.rfind("P\t1.23457e+06\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\n1\tNF\t100\t0.05\t0.5\r\n2\tLPF\t300\t0.7\t0\r\n3\t\t0\t0\t0\r\n"), std::string::npos);
}

TEST(ParameterFile, KeysInAnyOrderTheLastOneWinsOthersAreIgnored) {
    PidDesignValues v;
    // The input mixes LF and CRLF, an unknown key, a line with no tab, an empty line, a repeated P
    // and a value with blanks and a plus sign, and none of these is an error.
    const auto content = ParseParameterFile(
        "Stop\t450\nP\t5\nbogus\t9\nP\t7.5\r\nDiv\t12\nno tab line\nDlyIIR\t1e-4\n\n3\tNF\t50\t0.1\t0.2\n"
        "1\t\t0\t0\t0\n2\tLPF\t300\t0.7\t0\nI\t +0.25 ",
        v);
    ASSERT_FALSE(content.error) << content.error->what;
    EXPECT_EQ(v.p, 7.5);
    // " +0.25 " reads as 0.25, so surrounding blanks and a leading plus are accepted; D keeps its
    // default of 32 because the file never names it.
    EXPECT_EQ(v.i, 0.25);
    EXPECT_EQ(v.d, 32);
    EXPECT_EQ(v.stop, 450);
    EXPECT_EQ(v.division, 12);
    EXPECT_EQ(v.iirDelay, 1e-4);
    const auto& filters = content.filters;
    // The slot 1 line has an empty type and gives no stage. The stages come in file order, not
    // slot order: the slot 3 notch at 50 comes first, ahead of the slot 2 low-pass.
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].type, FilterType::Notch);
    EXPECT_EQ(filters[0].omega, 50);
    EXPECT_EQ(filters[1].type, FilterType::LowPass);
    EXPECT_EQ(filters[1].zn1, 0.7);
}

// Every form the dialog and kestrin-cli tune write reads back as it was written.
TEST(ParameterFile, WhatIsWrittenReadsBack) {
    PidDesignValues written;
    // 1234567 comes back as 1.23457e+06 because the writer keeps six significant digits, so the
    // round trip is exact only after that rounding.
    written.p = 1234567;
    written.i = 1e-7;
    written.d = -0.5;  // outside the dialog's range: a file may hold it
    // A division below the dialog's range is still written and read back as the whole number -3.
    written.division = -3;
    PidDesignValues read;
    // p is set to 99 beforehand to show that the file's value replaces it.
    read.p = 99;
    const auto content = ParseParameterFile(FormatParameterFile(written, TwoStages()), read);
    ASSERT_FALSE(content.error) << content.error->what;
    EXPECT_EQ(read.p, 1.23457e+06);
    EXPECT_EQ(read.i, 1e-7);
    EXPECT_EQ(read.d, -0.5);
    EXPECT_EQ(read.division, -3);
    ASSERT_EQ(content.filters.size(), 2u);
    EXPECT_EQ(content.filters[1].omega, 300);
}

// A file that is no parameter file, or a value that is not one finite number, is refused at its
// line and leaves the values as they were: the factory values must not stand in for a typo.
TEST(ParameterFile, GarbageIsRefusedAtItsLine) {
    // line is 0 when the whole text is refused rather than one line; what is a substring of the
    // expected message.
    struct Case {
        const char* text;
        int line;
        const char* what;
    };
    for (const Case& c : {
             // A tab inside a value shows as '?', and a long value is cut after 40 characters with
             // "...". Div refuses both a fraction and a whole value as large as 99999999999.
             // Filter fields are named by column (ωn, Zn1, Zn2), the type must be written exactly
             // NF or LPF, and a four-field filter line is refused.
             Case{"# Kestrin\n\nA tool for servo drives.\n", 0, "no line of a parameter file"},
             Case{"", 0, "no line of a parameter file"},
             Case{"P\t2\nD\t3x2\n", 2, "D \"3x2\": not a finite number"},
             Case{"P\tnan\n", 1, "P \"nan\": not a finite number"},
             Case{"P\t1\r\nI\tinf\r\n", 2, "I \"inf\": not a finite number"},
             Case{"Stop\t1e999\n", 1, "Stop \"1e999\": not a finite number"},
             Case{"DlyPID\t\n", 1, "DlyPID \"\": not a finite number"},
             Case{"P\t2\t3\n", 1, "P \"2?3\": not a finite number"},
             Case{"D\t0123456789012345678901234567890123456789xyz\n", 1,
                  "D \"0123456789012345678901234567890123456789...\": not a finite number"},
             Case{"P\t--1\n", 1, "P \"--1\": not a finite number"},
             Case{"Div\t12.7\n", 1, "Div \"12.7\": not a whole number"},
             Case{"Div\t99999999999\n", 1, "Div \"99999999999\": not a whole number"},
             Case{"P\t2\n2\tNF\t100\t0.05\t0.5x\n", 2, "Zn2 \"0.5x\": not a finite number"},
             Case{"1\tNF\tnan\t0.05\t0.5\n", 1, "ωn \"nan\": not a finite number"},
             Case{"1\tnf\t100\t1\t2\n", 1, "filter type \"nf\": neither NF nor LPF"},
             Case{"1\tLPF\t300\t0.7\n", 1, "a filter line has 5 fields (slot, type, ωn, Zn1, Zn2), this one 4"},
         }) {
        PidDesignValues v;
        // Every case must leave p at 5 and return no stages, even when an earlier line such as
        // "P\t2" was valid: a refusal changes nothing at all.
        v.p = 5;
        const auto content = ParseParameterFile(c.text, v);
        ASSERT_TRUE(content.error) << c.text;
        EXPECT_EQ(content.error->line, c.line) << c.text;
        EXPECT_NE(content.error->what.find(c.what), std::string::npos) << content.error->what;
        EXPECT_EQ(v.p, 5) << c.text;
        EXPECT_TRUE(content.filters.empty()) << c.text;
    }
}

TEST(ParameterFile, TheFilterLineReader) {
    struct Case {
        const char* line;
        bool stage;
        double omega, zn1, zn2;
    };
    // An ωn at or below zero becomes 1.0 without an error, while an empty type and a line holding
    // only the slot give no stage and no error. A trailing CR is dropped before the fields are
    // read.
    for (const Case& c : {Case{"1\tNF\t-5\t0.05\t0.5", true, 1.0, 0.05, 0.5}, Case{"1\tNF\t0\t0.05\t0.5", true, 1.0, 0.05, 0.5},
                          Case{"2\tLPF\t300\t0.7\t0", true, 300, 0.7, 0}, Case{"4\t\t0\t0\t0", false, 0, 0, 0},
                          Case{"1", false, 0, 0, 0}, Case{"1\tNF\t200\t0.1\t0.3\r", true, 200, 0.1, 0.3}}) {
        const auto f = ParseFilterLine(c.line);
        EXPECT_EQ(f.error, "") << c.line;
        ASSERT_EQ(f.stage.has_value(), c.stage) << c.line;
        if (!f.stage) continue;
        EXPECT_EQ(f.stage->omega, c.omega) << c.line;
        EXPECT_EQ(f.stage->zn1, c.zn1) << c.line;
        EXPECT_EQ(f.stage->zn2, c.zn2) << c.line;
    }
}

// Fields are checked in order, and the taking stops at the first refused one. Fields before it are
// copied (p 5); the refused field and every field after it keep taken's earlier values (start 1,
// stop 900, drawPlant false).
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

    // Each later call stops at the next refused field: a division of 0 is reported as 1029, a NaN
    // PID delay as 1031.
    entered.start = 2;
    entered.division = 0;
    EXPECT_EQ(TakePidDesignValues(entered, taken)->controlId, 1029);
    entered.division = 1000;
    entered.pidDelay = std::nan("");
    EXPECT_EQ(TakePidDesignValues(entered, taken)->controlId, 1031);
    entered.pidDelay = 10;
    // Once all fields are in range, nothing is returned and taken equals entered field for field.
    EXPECT_FALSE(TakePidDesignValues(entered, taken));
    EXPECT_EQ(taken, entered);
    entered.d = -1;
    // FirstOutOfRange only checks and copies nothing; a D of -1 is reported under 1025.
    EXPECT_EQ(FirstOutOfRange(entered)->controlId, 1025);
}

}  // namespace
}  // namespace kestrin
