// The frame tables as data: every code of every set listed once, and the rules by which a code
// looks its table up, checked at the places where the sets differ.
#include <gtest/gtest.h>

#include <map>

#include "device/frame_tables.h"

namespace kestrin::frames {
namespace {

// How often each code of a group of rows is listed.
template <typename Rows>
std::map<int, int> Count(const Rows& rows, std::initializer_list<const char*> extra) {
    // Maps each parsed code to how often it appears across the rows' code lists and the extra
    // lists; a malformed list records a test failure but the codes it did yield are still counted.
    std::map<int, int> seen;
    const auto add = [&seen](const char* text) {
        bool ok = false;
        for (int code : ParseCodes(text, &ok))
            ++seen[code];
        EXPECT_TRUE(ok) << "malformed codes: " << text;
    };
    for (const auto& row : rows)
        add(row.codes);
    for (const char* text : extra)
        add(text);
    return seen;
}

// Finds the display name of the table's first set, or "?" when none matches, for failure messages
// only.
std::string Name(const SetTable& t) {
    for (const CommandSetName& name : CommandSetNames())
        if (name.code == t.sets.front())
            return name.name;
    return "?";
}

// For each table, writes (with the refused and reserved lists), reads (with the reserved reads)
// and read layouts are counted separately, so a code may appear once in each kind but never twice
// in one.
TEST(FrameTablesTest, NoCodeIsListedTwiceAndMotorTablesCoverEveryCode) {
    for (const SetTable& t : SetTables()) {
        const auto writes = Count(t.writes, {t.refusedWrites, t.reservedWrites});
        const auto reads = Count(t.decodings, {t.reservedReads});
        const auto layouts = Count(t.readLayouts, {});
        for (const auto* seen : {&writes, &reads, &layouts}) {
            for (const auto& [code, times] : *seen) {
                EXPECT_EQ(times, 1) << Name(t) << " lists code " << std::hex << code << " " << times << " times";
                // A nonzero result means the code has a bit that is set in neither the code key
                // nor the read-layout key.
                EXPECT_EQ(code & ~t.codeKey & ~t.readLayoutKey, 0) << Name(t) << " code " << std::hex << code << " outside its key";
            }
        }
        // Sensor sets are checked only for duplicates and key bits, not for covering their whole
        // range.
        if (IsSensorSet(t.sets.front()))
            continue;
        // The motor sets list every code of their key range, in writes and in reads.
        const int keys = t.codeKey + 1;
        EXPECT_EQ(writes.size(), static_cast<size_t>(keys)) << Name(t) << " writes";
        if (t.sets.front() != kQVE) {  // QVE and QVI: "no decoding: all other codes"
            EXPECT_EQ(reads.size(), static_cast<size_t>(keys)) << Name(t) << " reads";
        }
    }
}

TEST(FrameTablesTest, LayoutsHaveTheirFrameLengths) {
    // Expected lengths of W0 to W9 in order; the cast assumes the WriteLayout values run 0 to 9 in
    // that order.
    const int writes[] = {1, 2, 3, 5, 5, 6, 4, 3, 6, 6};
    for (int w = 0; w < 10; ++w)
        EXPECT_EQ(FrameLength(static_cast<WriteLayout>(w)), writes[w]) << "W" << w;
    EXPECT_EQ(FrameLength(ReadLayout::R0), 1);
    EXPECT_EQ(FrameLength(ReadLayout::R1), 2);
    EXPECT_EQ(FrameLength(ReadLayout::R2), 4);
    EXPECT_EQ(ReplyBytesNeeded(Decoding::M18), 18);
    EXPECT_EQ(ReplyBytesNeeded(Decoding::M12), 12);
    EXPECT_EQ(ReplyBytesNeeded(Decoding::A4), 10);
}

// Each case fixes the whole plan. Sensor sets send only bits 0-5 of the code (SNB 0x44 goes out as
// 0x04), QVC sends bits 0-6 (0x8B as 0x0B), and set value 5 is expected to be refused with byte0 0
// and no reply bytes.
TEST(FrameTablesTest, WritesFollowTheirSetsLookupRules) {
    using enum WriteLayout;
    const struct {
        int set;
        int32_t code;
        Verdict verdict;
        uint8_t byte0;
        WriteLayout layout;
        Decoding monitor;
        int replyBytes;
    } cases[] = {
        {kQVA, 0x0B, Verdict::kSend, 0x0B, W3, Decoding::M18, 18},
        {kQVB, 0x48, Verdict::kSend, 0x48, W0, Decoding::M18, 18},
        {kQVC, 0x8B, Verdict::kSend, 0x0B, W3, Decoding::M18, 18},  // bits 0-6
        {kQVA, 0x44, Verdict::kSend, 0x44, W2, Decoding::kNone, 2},
        {kQVA, 0x49, Verdict::kRefused, 0x49, W0, Decoding::kNone, 2},
        {kQVA, 0x25, Verdict::kReserved, 0x25, W0, Decoding::kNone, 2},
        {kQVA, 0x65, Verdict::kRefused, 0x65, W0, Decoding::kNone, 2},
        {kQVD, 0x41, Verdict::kSend, 0x41, W5, Decoding::kNone, 2},  // bits 0-5 look up, 0-6 are sent
        {kQVD, 0x39, Verdict::kSend, 0x39, W9, Decoding::kNone, 2},
        {kQVD, 0x4D, Verdict::kSend, 0x4D, W2, Decoding::M12, 12},
        {kQVD, 0x7F, Verdict::kRefused, 0x7F, W0, Decoding::kNone, 2},
        {kQVD, 0x67, Verdict::kReserved, 0x67, W0, Decoding::kNone, 2},
        {kQVE, 0x65, Verdict::kReserved, 0x65, W0, Decoding::kNone, 2},
        {kQVE, 0x66, Verdict::kRefused, 0x66, W0, Decoding::kNone, 2},
        {kQVE, 0x7E, Verdict::kSend, 0x7E, W0, Decoding::kNone, 2},
        {kQVE, 0x7F, Verdict::kRefused, 0x7F, W0, Decoding::kNone, 2},
        {kQVI, 0x0D, Verdict::kSend, 0x0D, W2, Decoding::M12, 12},
        {kQVI, 0x3C, Verdict::kSend, 0x3C, W3, Decoding::kNone, 2},
        {kSNS, 0x08, Verdict::kSend, 0x08, W8, Decoding::kNone, 2},
        {kSNS, 0x41, Verdict::kRefused, 0x01, W0, Decoding::kNone, 2},
        {kSNS, 0x25, Verdict::kRefused, 0x25, W0, Decoding::kNone, 2},  // not reserved in a sensor set
        {kSNB, 0x41, Verdict::kSend, 0x01, W1, Decoding::kNone, 2},
        {kSNB, 0x44, Verdict::kSend, 0x04, W8, Decoding::kNone, 2},
        {kSNB, 0x02, Verdict::kRefused, 0x02, W0, Decoding::kNone, 2},
        {5, 0x0B, Verdict::kRefused, 0x00, W0, Decoding::kNone, 0},
    };
    for (const auto& c : cases) {
        const WritePlan p = PlanWrite(c.set, c.code);
        // The trace puts the set and the hex code on every failure inside the loop.
        SCOPED_TRACE(testing::Message() << "set " << c.set << " code " << std::hex << c.code);
        EXPECT_EQ(p.verdict, c.verdict);
        EXPECT_EQ(p.byte0, c.byte0);
        EXPECT_EQ(p.layout, c.layout);
        EXPECT_EQ(p.monitor, c.monitor);
        EXPECT_EQ(p.replyBytes, c.replyBytes);
    }
}

// Read frames set bit 7 on the sent code: QVA 0x41 goes out as 0xC1, and sensor sets keep bits 0-5
// first, so SNS 0x41 becomes 0x81. The reply length follows the set here, 18 bytes for QVA, SNS
// and SNB and 12 for QVD, QVE and QVI.
TEST(FrameTablesTest, ReadsFollowTheirSetsLookupRules) {
    using enum ReadLayout;
    const struct {
        int set;
        int32_t code;
        Verdict verdict;
        uint8_t byte0;
        ReadLayout layout;
        Decoding decoding;
        int replyBytes;
    } cases[] = {
        {kQVA, 0x41, Verdict::kSend, 0xC1, R1, Decoding::I32, 18},  // layout by bits 0-5, decoding by 0-6
        {kQVA, 0x7B, Verdict::kSend, 0xFB, R2, Decoding::kNone, 18},
        {kQVA, 0x48, Verdict::kSend, 0xC8, R0, Decoding::M18, 18},
        {kQVA, 0x27, Verdict::kReserved, 0xA7, R0, Decoding::kNone, 18},
        {kQVA, 0x3B, Verdict::kSend, 0xBB, R2, Decoding::I16, 18},
        {kQVD, 0x79, Verdict::kSend, 0xF9, R0, Decoding::RS, 12},
        {kQVD, 0x30, Verdict::kSend, 0xB0, R0, Decoding::M12, 12},
        {kQVD, 0x0C, Verdict::kSend, 0x8C, R0, Decoding::I8, 12},
        {kQVD, 0x65, Verdict::kReserved, 0xE5, R0, Decoding::kNone, 12},
        {kQVE, 0x0C, Verdict::kSend, 0x8C, R0, Decoding::I8, 12},
        {kQVE, 0x7E, Verdict::kReserved, 0xFE, R0, Decoding::kNone, 12},
        {kQVE, 0x65, Verdict::kSend, 0xE5, R0, Decoding::kNone, 12},
        {kQVE, 0x73, Verdict::kSend, 0xF3, R2, Decoding::kNone, 12},
        {kQVI, 0x41, Verdict::kSend, 0xC1, R1, Decoding::I16, 12},
        {kQVI, 0x47, Verdict::kSend, 0xC7, R0, Decoding::I16, 12},
        {kSNS, 0x25, Verdict::kSend, 0xA5, R0, Decoding::kNone, 18},
        {kSNS, 0x41, Verdict::kSend, 0x81, R0, Decoding::kNone, 18},
        {kSNS, 0x08, Verdict::kSend, 0x88, R2, Decoding::I16, 18},
        {kSNB, 0x43, Verdict::kSend, 0x83, R0, Decoding::A8, 18},
        {kSNB, 0x44, Verdict::kSend, 0x84, R2, Decoding::I16, 18},
        {kSNB, 0x02, Verdict::kSend, 0x82, R0, Decoding::A4, 18},
    };
    for (const auto& c : cases) {
        const ReadPlan p = PlanRead(c.set, c.code);
        SCOPED_TRACE(testing::Message() << "set " << c.set << " code " << std::hex << c.code);
        EXPECT_EQ(p.verdict, c.verdict);
        EXPECT_EQ(p.byte0, c.byte0);
        EXPECT_EQ(p.layout, c.layout);
        EXPECT_EQ(p.decoding, c.decoding);
        EXPECT_EQ(p.replyBytes, c.replyBytes);
    }
}

// Codes are blank-separated hex with inclusive ranges, and runs of blanks are allowed. Each bad
// list fails on its own: 80 is past 7F, a non-hex digit, a descending range, a leading dash, and a
// range with no end.
TEST(FrameTablesTest, CodeListsAreHexCodesAndRanges) {
    bool ok = false;
    EXPECT_EQ(ParseCodes("0C 45-47  7F", &ok), (std::vector<int>{0x0C, 0x45, 0x46, 0x47, 0x7F}));
    EXPECT_TRUE(ok);
    for (const char* bad : {"80", "4G", "47-45", "-3", "1 2-"}) {
        ParseCodes(bad, &ok);
        EXPECT_FALSE(ok) << bad;
    }
}

}  // namespace
}  // namespace kestrin::frames
