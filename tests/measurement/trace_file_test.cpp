/*
 * Checks the text written for a position or velocity trace. The file has a header naming the kind,
 * target and length, then one row per sample holding the index, value, error and reference. The
 * start and end messages and the file names per kind are compared verbatim.
 */
#include "measurement/trace_file.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// Each unit of the period byte is 10 µs, so 10 gives 0.0001 s.
double Period(int byte) { return byte * 10.0 * 0.000001; }

TEST(TraceFile, APositionTraceShowsTheTargetAndOneLinePerSample) {
    const int16_t words[] = {5990, 10, 6001, -1};
    // Words come in pairs of value and error, and the reference column is their sum: 5990+10 and
    // 6001−1 both give 6000.
    EXPECT_EQ(FormatTraceFile(TraceKind::Position, 5000 + 1000, words, 2, Period(10)),
              "#POSITION\r\n#Target pos = 6000\r\n#Trace  len = 2\r\n#n\tpos[cnt]\terr[cnt]\tref[cnt]\r\n"
              "#------------------------------------\r\n"
              "0\t5990\t10\t6000\r\n"
              "1\t6001\t-1\t6000\r\n");
}

TEST(TraceFile, AVelocityTraceIsScaledByTheSamplePeriodAndTruncated) {
    const int16_t words[] = {3, -1, -1, 0};
    // Velocity words are divided by the period: 3/0.0001 = 30000 and −1/0.0001 = −10000, so the
    // reference is 20000.
    EXPECT_EQ(FormatTraceFile(TraceKind::Velocity, 7, words, 1, Period(10)),
              "#VELOCITY\r\n#Target vel = 7\r\n#Trace  len = 1\r\n#n\tvel[cnt/s]\terr[cnt/s]\tref[cnt/s]\r\n"
              "#------------------------------------\r\n"
              "0\t30000\t-10000\t20000\r\n");
    const std::string slow = FormatTraceFile(TraceKind::Velocity, 0, words, 2, Period(30));
    // With a 0.0003 s period, −1 becomes −3333.3 and is cut toward zero to −3333.
    EXPECT_NE(slow.find("\r\n1\t-3333\t0\t-3333\r\n"), std::string::npos) << slow;
}

TEST(TraceFile, MessagesNameTheKind) {
    // The messages are compared exactly as the code spells them.
    EXPECT_EQ(TraceStartLine(TraceKind::Velocity), "trace_velocity excuted..");
    EXPECT_EQ(TraceEndLine(TraceKind::Position), "==>trace_position completed");
    EXPECT_STREQ(TraceFileName(TraceKind::Position), "trace_pos.txt");
    EXPECT_STREQ(TraceFileName(TraceKind::Velocity), "trace_vel.txt");
}

}  // namespace
}  // namespace kestrin
