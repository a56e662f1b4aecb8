// The device list against real veldrix-sim processes: tree, groups, labels, claims, events.
#include <gtest/gtest.h>

#include <memory>

#include "device/device_list.h"
#include "tests/veldrix/sim_process.h"
#include "veldrix/veldrix.h"

namespace kestrin::test {
namespace {

// Fixture holding one attached DeviceList and the simulator processes that Start launches; the
// sims live in the fixture so that they outlive the whole test body.
class DeviceListTest : public testing::Test {
protected:
    // An assertion here ends the test before its body runs, so no test works on an unattached
    // list.
    void SetUp() override { ASSERT_TRUE(list_.Attach()); }

    // Order matters: the list detaches first, the arrival handler, which may capture the test's
    // locals, is cleared, then destroying the SimProcess objects removes their drives, and the
    // wait confirms all are gone before the next test starts.
    void TearDown() override {
        list_.Detach();
        list_.SetArrivalHandler(nullptr);
        sims_.clear();
        EXPECT_TRUE(DispatchUntil([] { return PresentDevices() == 0; }));
    }

    // The expected size is taken before the new sim starts: with 2 records already listed and 3
    // specs it waits for exactly 5.
    void Start(const std::vector<std::string>& specs) {
        // Every arrival rebuilds the list, which keeps its drives opened.
        const size_t expected = list_.Records().size() + specs.size();
        sims_.push_back(std::make_unique<SimProcess>(specs));
        // If the dispatch wait gives up before the count is reached, the assertion ends the
        // calling test.
        ASSERT_TRUE(DispatchUntil([this, expected] { return list_.Records().size() == expected; }));
    }

    DeviceList list_;
    std::vector<std::unique_ptr<SimProcess>> sims_;
};

// The ID is written as three zero-padded digits (7 gives "007"), and an empty version text still
// keeps the separator and its leading blank.
TEST(DeviceLabelTest, VersionTextBlankCommaBlankIdColonThreeDigits) {
    EXPECT_EQ(DeviceLabel("QVE Ver1.00", 7), "QVE Ver1.00 , ID : 007");
    EXPECT_EQ(DeviceLabel("", 255), " , ID : 255");
}

TEST(Utf16TextTest, StopsAtNulAndDecodesPairs) {
    const uint8_t text[] = {'A', 0, 0x72, 0xFF, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 'X', 0};
    EXPECT_EQ(Utf8FromUtf16Le(text, sizeof text), "A\xEF\xBD\xB2\xF0\x9F\x98\x80");  // A, half-width katakana, emoji
    const uint8_t lone[] = {0x00, 0xDC};
    EXPECT_EQ(Utf8FromUtf16Le(lone, sizeof lone), "\xEF\xBF\xBD");
    // A length of 3 holds one whole two-byte unit plus a dangling byte, so only the first unit is
    // decoded.
    EXPECT_EQ(Utf8FromUtf16Le(text, 3), "A") << "an odd last byte is ignored";
}

// With no simulator running, refreshing leaves only the root line, and a claim by any ID returns
// -1.
TEST_F(DeviceListTest, NoDriveShowsOnlyTheRoot) {
    list_.RefreshDeviceTree();
    EXPECT_EQ(list_.TreeText(), "ﾏｲ ｺﾝﾋﾟｭｰﾀ\n");
    EXPECT_EQ(list_.ClaimDeviceById(1), -1);
}

TEST_F(DeviceListTest, DrivesAreGroupedByTypeTextAndSortedAtEachLevel) {
    // The spec without a set gets its group from its own type text; the other three are grouped by
    // their set's type text.
    Start({"id=5,set=QVE", "id=7,set=QVD", "id=2,set=QVE,ver=QVE Ver0.90", "id=9,type=ｻｰﾎﾞ,ver=ｻｰﾎﾞ Ver1"});
    EXPECT_EQ(list_.TreeText(),
              "ﾏｲ ｺﾝﾋﾟｭｰﾀ\n"
              "  QVD-DRIVE\n"
              "    QVD Ver1.00 , ID : 007\n"
              "  QVE-DRIVE\n"
              "    QVE Ver0.90 , ID : 002\n"
              "    QVE Ver1.00 , ID : 005\n"
              "  ｻｰﾎﾞ\n"
              "    ｻｰﾎﾞ Ver1 , ID : 009\n");
    const auto groups = list_.Groups();
    ASSERT_EQ(groups.size(), 3u);
    // Groups() is not sorted: the spec with ID 5 comes first, so QVE-DRIVE leads here although
    // QVD-DRIVE comes first in the tree text.
    EXPECT_EQ(groups[0].typeText, "QVE-DRIVE") << "groups in order of first appearance";
}

// A drive's texts reach the tree (and kestrin-cli list, the ID dialog, the sequence) with their
// control characters replaced: an escape sequence in a type text cannot drive the terminal.
TEST_F(DeviceListTest, ControlCharactersInADrivesTextsAreReplaced) {
    // The literal is split after \x01 so that the following E is not read into the hex escape; the
    // escape and the \x01 each become one '?'.
    Start({"id=6,type=QV\x1b[2J\x01" "E,ver=QVE Ver1.00"});
    EXPECT_EQ(list_.TreeText(), "ﾏｲ ｺﾝﾋﾟｭｰﾀ\n  QV?[2J?E\n    QVE Ver1.00 , ID : 006\n");
}

// Two drives share ID 3: each claim hands out a different unclaimed one, a third claim fails, and
// releasing the first makes it the one the next claim returns.
TEST_F(DeviceListTest, TwoDrivesWithOneIdAreClaimedInTurn) {
    Start({"id=3,ver=first", "id=3,ver=second", "id=4"});
    const int32_t a = list_.ClaimDeviceById(3);
    const int32_t b = list_.ClaimDeviceById(3);
    EXPECT_NE(a, -1);
    EXPECT_NE(b, -1);
    EXPECT_NE(a, b);
    EXPECT_EQ(list_.ClaimDeviceById(3), -1);
    EXPECT_TRUE(list_.Claimed(a));
    EXPECT_EQ(list_.GetClaimedDeviceVersion(a), "first");
    // The spec gives no set, and the type text comes back as QVE-DRIVE.
    EXPECT_EQ(list_.GetClaimedDeviceType(b), "QVE-DRIVE");
    list_.ReleaseDeviceClaim(a);
    EXPECT_EQ(list_.GetClaimedDeviceVersion(a), std::nullopt) << "only claimed drives answer";
    EXPECT_FALSE(list_.Claimed(a));
    EXPECT_TRUE(list_.Claimed(b));
    EXPECT_EQ(list_.ClaimDeviceById(3), a);
    EXPECT_EQ(list_.ClaimDeviceById(99), -1);
}

// An unplugged drive stays in the list with device number -1 and the removed icon, and cannot be
// claimed; a later arrival rebuilds the list and drops it.
TEST_F(DeviceListTest, RemovalMarksTheDriveAndArrivalRebuilds) {
    Start({"name=a,id=1", "name=b,id=2"});
    int marked = -1;
    list_.SetRemovalHandler([&marked](int record) { marked = record; });
    ASSERT_EQ(SimCtl("unplug b"), 0);
    ASSERT_TRUE(DispatchUntil([&] { return marked != -1; }));
    auto records = list_.Records();
    ASSERT_EQ(records.size(), 2u) << "the removed drive stays listed";
    EXPECT_EQ(records[1].deviceNumber, -1);
    EXPECT_EQ(records[1].icon, kIconRemoved);
    EXPECT_EQ(list_.ClaimDeviceById(2), -1);
    list_.SetRemovalHandler(nullptr);

    ASSERT_EQ(SimCtl("unplug a"), 0);
    ASSERT_TRUE(DispatchUntil([&] { return list_.Records()[0].icon == kIconRemoved; }));
    ASSERT_EQ(SimCtl("plug a"), 0);
    // After both drives were removed, plugging a back rebuilds from the drives present, so b
    // disappears and only a is left.
    ASSERT_TRUE(DispatchUntil([&] { return list_.Records().size() == 1; })) << "an arrival rebuilds the list";
    EXPECT_EQ(list_.Records()[0].icon, kIconDrive);
    EXPECT_EQ(list_.Records()[0].deviceId, 1);
}

// The ID is changed in the drive through the library directly, so the list keeps showing 7 until
// it is rebuilt; a request with a handler only calls the handler once, and without one it rebuilds
// and picks up 12.
TEST_F(DeviceListTest, RefreshRequestGoesWhereAnArrivalGoes) {
    Start({"name=a,id=7"});
    const uint8_t newId = 12;
    // A nonzero return from VELDRIX_SetDeviceID is taken as success here.
    ASSERT_NE(VELDRIX_SetDeviceID(list_.Records()[0].deviceNumber, &newId), 0);
    int handled = 0;
    list_.SetArrivalHandler([&handled] { ++handled; });
    list_.RequestRefresh();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(list_.Records()[0].deviceId, 7) << "the window's handler rebuilds, not the request";
    list_.SetArrivalHandler(nullptr);
    list_.RequestRefresh();
    EXPECT_EQ(list_.Records()[0].deviceId, 12) << "without a handler the list is rebuilt at once";
}

// Index -1 stands for rows that are not drives and is always allowed; a drive row is refused as
// soon as its status check fails, even before the removal event marks the record.
TEST_F(DeviceListTest, SelectingADriveThatNoLongerAnswersIsRefused) {
    Start({"name=a,id=1"});
    EXPECT_TRUE(list_.SelectionAllowed(0));
    EXPECT_TRUE(list_.SelectionAllowed(-1)) << "the root and groups";
    ASSERT_EQ(SimCtl("unplug a"), 0);
    // Before the removal is dispatched, the status check already fails.
    ASSERT_TRUE(DispatchUntil([&] { return !list_.SelectionAllowed(0); }, 2000));
    EXPECT_EQ(list_.Records()[0].icon, kIconRemoved);
}

}  // namespace
}  // namespace kestrin::test

// Passes the arguments to PrivateSimMain, whose result becomes the process exit code.
int main(int argc, char** argv) { return kestrin::test::PrivateSimMain(argc, argv); }
