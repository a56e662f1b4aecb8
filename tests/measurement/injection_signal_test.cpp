/*
 * Checks how an injection tone is fitted to the drive's sample period, turned into a table of
 * 16-bit samples, and printed as text dumps. FitInjectionFrequency picks a whole number of periods
 * and the samples they span. BuildInjectionTable takes that fit with an amplitude and the same
 * period to make the table. WriteInjectionDump prints the table beside the fit and amplitude. Each
 * step returns an empty optional when its input cannot be used.
 */
#include "measurement/injection_signal.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// The sample period as the drive reports it: the byte in units of 10 µs.
double Period(int byte) { return byte * 10.0 * 0.000001; }

TEST(InjectionSignal, FiftyHertzAtATenthOfAMillisecondSpansOnePeriodOf201Samples) {
    // At Ts = 0.1 ms a 50 Hz period is already 200 samples, more than 100, so one period is kept.
    // The fitted frequency comes out at 49.875 Hz, and the table holds 201 samples.
    const auto fit = FitInjectionFrequency(50, Period(10));
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->periods, 1);
    EXPECT_NEAR(fit->samples, 200, 1e-9);
    EXPECT_NEAR(fit->frequency, 49.875, 0.0005);
    const auto table = BuildInjectionTable(*fit, 1000, Period(10));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 201u);
    EXPECT_EQ((*table)[0], 0);
    EXPECT_EQ((*table)[50], 1000) << "a quarter period in: the crest, rounded";
}

TEST(InjectionSignal, ThePeriodCountIsTheFirstGivingMoreThanAHundredSamples) {
    // At 2000 Hz and Ts = 0.1 ms a period is 5 samples, so 20 periods give exactly 100 samples and
    // 21 are needed; both spellings of Ts must agree.
    for (double ts : {0.0001, Period(10)}) {
        const auto fast = FitInjectionFrequency(2000, ts);
        ASSERT_TRUE(fast);
        EXPECT_EQ(fast->periods, 21) << "20 periods are 100 samples, whatever the last bit of Ts " << ts;
        EXPECT_NEAR(fast->samples, 105, 1e-9);
    }
    // f Ts = 0.25 exactly: 25 periods are exactly 100 samples, which is not enough.
    const auto exact = FitInjectionFrequency(2, 0.125);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->periods, 26);
}

TEST(InjectionSignal, NoPeriodCountMeansNoTable) {
    EXPECT_FALSE(FitInjectionFrequency(3000, Period(10))) << "f Ts = 0.3: 29 periods are fewer than 100 samples";
    EXPECT_FALSE(FitInjectionFrequency(50, Period(-10))) << "a negative sample period";
    EXPECT_FALSE(FitInjectionFrequency(0, Period(10))) << "no frequency has no periods";
    EXPECT_FALSE(FitInjectionFrequency(-50, Period(10)));
}

TEST(InjectionSignal, ATableLongerThan1024SamplesIsNotMade) {
    const auto fit = FitInjectionFrequency(5, Period(10));  // 2000 samples a period
    ASSERT_TRUE(fit);
    EXPECT_FALSE(BuildInjectionTable(*fit, 100, Period(10)));
    const auto justFits = FitInjectionFrequency(10, Period(10));  // 1000 samples
    ASSERT_TRUE(BuildInjectionTable(*justFits, 100, Period(10)));
}

TEST(InjectionSignal, AZeroAmplitudeGivesZerosOfTheFullLength) {
    const auto fit = FitInjectionFrequency(50, Period(10));
    const auto table = BuildInjectionTable(*fit, 0, Period(10));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->size(), 201u);
    for (int16_t s : *table) EXPECT_EQ(s, 0);
}

TEST(InjectionSignal, SamplesRoundHalfAwayFromZeroAndKeepTheirLow16Bits) {
    // With a fit frequency of 0.25 Hz at Ts = 1 s the samples fall a quarter turn apart, so
    // samples 1 and 3 are ±2.6, rounded to ±3. 70000 keeps only its low 16 bits, which gives 4464.
    const InjectionFit quarter{1, 4, 0.25};  // one sample every quarter period at Ts = 1
    const auto table = BuildInjectionTable(quarter, 2.6, 1.0);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 4u);
    EXPECT_EQ((*table)[1], 3);
    EXPECT_EQ((*table)[3], -3);
    const auto wide = BuildInjectionTable(quarter, 70000, 1.0);
    EXPECT_EQ((*wide)[1], static_cast<int16_t>(70000 & 0xFFFF));
}

TEST(InjectionSignal, TheWriteDumpSwapsEachSamplesBytes) {
    const InjectionFit fit{1, 200, 49.875};
    const int16_t table[] = {0, 128, 1000, -2};
    // Each sample's bytes are swapped and printed as a sign-extended hex int: 128 (0x0080) becomes
    // 0x8000, negative as 16 bits, so FFFF8000, while 0 stays 0000. Addresses start at 00FFB1C0
    // and step by 2.
    EXPECT_EQ(WriteInjectionDump(fit, 0.0001, 1000, table),
              "Freq=49.875000,Sapmle=0.000100,Value=1000.000000,count=4\r\n"
              "0000 00FFB1C0 0000\r\n"
              "0001 00FFB1C2 FFFF8000\r\n"
              "0002 00FFB1C4 FFFFE803\r\n"
              "0003 00FFB1C6 FFFFFEFF\r\n");
}

TEST(InjectionSignal, TheReadDumpShowsBytes) {
    EXPECT_EQ(ReadInjectionDumpHeader(), "read injecton data\r\n");
    // The read dump shows the byte unswapped; index 1023 lands at 00FFB1C0 + 2 × 1023 = 00FFB9BE.
    EXPECT_EQ(ReadInjectionDumpLine(3, 0xE8), "0003 00FFB1C6 00E8\r\n");
    EXPECT_EQ(ReadInjectionDumpLine(1023, 0), "1023 00FFB9BE 0000\r\n");
}

}  // namespace
}  // namespace kestrin
