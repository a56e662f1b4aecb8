/*
 * Checks the device-ID helpers behind the ID dialog and the set-id command. It covers the list of
 * 256 zero-padded entries, the preselection taken from the drive's present ID, the dialog model
 * with its template texts, the reading of the chosen text, the write made only on a byte-level
 * change, and the strict command-line parser. On the dialog path, DeviceIdEntries and
 * PresentDeviceId feed InitialIdSelection, and ChosenDeviceId feeds ApplyDeviceId, whose setter
 * runs only when a write is needed.
 */
#include "maintenance/device_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kestrin {
namespace {

TEST(DeviceId, ListOffersEveryIdWithThreeDigits) {
    const std::vector<std::string> entries = DeviceIdEntries();
    // An entry's index equals its value, so entries[12] is "012" and a selected row can be taken
    // as the ID itself.
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(entries.front(), "000");
    EXPECT_EQ(entries[12], "012");
    EXPECT_EQ(entries.back(), "255");
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
}

TEST(DeviceId, DialogSelectsThePresentIdWhenThereIsOne) {
    const std::vector<std::string> entries = DeviceIdEntries();
    EXPECT_EQ(FormatDeviceId(7), "007");
    EXPECT_EQ(InitialIdSelection(entries, PresentDeviceId(7)), 7);
    EXPECT_EQ(InitialIdSelection(entries, PresentDeviceId(255)), 255);
    // Only 0 to 255 count as a present ID; anything else gives no value, which InitialIdSelection
    // turns into -1, no row selected.
    EXPECT_EQ(PresentDeviceId(256), std::nullopt);
    EXPECT_EQ(PresentDeviceId(-1), std::nullopt);
    EXPECT_EQ(InitialIdSelection(entries, PresentDeviceId(256)), -1);
}

TEST(DeviceId, DialogShowsTheDriveOrItsTemplateTexts) {
    struct Case {
        const char* type;
        const char* version;
        int64_t id;
        const char* shownType;
        const char* shownVersion;
        const char* shownId;
        int selection;
    };
    // Empty type and version texts fall back to the template texts, and an ID outside 0 to 255
    // shows the template "Now ID" with no selection, while the entry list stays the full 256.
    const Case cases[] = {
        {"QVE-DRIVE", "QVE Ver1.00", 7, "QVE-DRIVE", "QVE Ver1.00", "007", 7},
        {"", "", 0, "Now type", "Now firm", "000", 0},
        {"T", "V", 255, "T", "V", "255", 255},
        {"T", "V", 256, "T", "V", "Now ID", -1},
        {"T", "V", -1, "T", "V", "Now ID", -1},
    };
    for (const Case& c : cases) {
        const DeviceIdDialogModel model = MakeDeviceIdDialogModel(c.type, c.version, c.id);
        EXPECT_EQ(model.typeText, c.shownType) << c.id;
        EXPECT_EQ(model.versionText, c.shownVersion) << c.id;
        EXPECT_EQ(model.presentIdText, c.shownId) << c.id;
        EXPECT_EQ(model.selection, c.selection) << c.id;
        EXPECT_EQ(model.entries, DeviceIdEntries());
    }
}

TEST(DeviceId, ChosenTextIsReadLikeTheStandardConversionAndCutToAByte) {
    // "300" reads as 300 and is cut to a byte, 300 - 256 = 44; "-1" becomes 255 the same way, and
    // text with no leading digits gives 0.
    const std::vector<std::pair<std::string, int>> cases{
        {"012", 12}, {"255", 255}, {"", 0}, {"abc", 0}, {"  7x", 7}, {"+9", 9}, {"-1", 255}, {"300", 44},
        {"99999999999999999999", 255}};  // 10^20 - 1 = 255 modulo 256, with no overflow
    for (const auto& [chosen, id] : cases) EXPECT_EQ(ChosenDeviceId(chosen), id) << chosen;
}

TEST(DeviceId, WrittenOnlyWhenItDiffersAsAByte) {
    std::vector<uint8_t> written;
    const auto setter = [&](uint8_t id) {
        written.push_back(id);
        return true;
    };
    EXPECT_FALSE(ApplyDeviceId(7, ChosenDeviceId("007"), setter).sent);
    // 268 - 256 = 12, so the drive's present ID already equals the chosen byte and the setter is
    // not called.
    EXPECT_FALSE(ApplyDeviceId(268, ChosenDeviceId("012"), setter).sent) << "268 is 12 as a byte";
    const DeviceIdWrite write = ApplyDeviceId(7, ChosenDeviceId("012"), setter);
    EXPECT_TRUE(write.sent);
    EXPECT_TRUE(write.accepted);
    EXPECT_EQ(written, std::vector<uint8_t>{12});
}

TEST(DeviceId, RefusalOfTheDriveIsReported) {
    const DeviceIdWrite write = ApplyDeviceId(7, 8, [](uint8_t) { return false; });
    EXPECT_TRUE(write.sent);
    EXPECT_FALSE(write.accepted);
}

TEST(DeviceId, CommandLineTakesOnlyADecimalNumberUpTo255) {
    EXPECT_EQ(ParseDeviceIdArgument("0"), uint8_t{0});
    EXPECT_EQ(ParseDeviceIdArgument("255"), uint8_t{255});
    EXPECT_EQ(ParseDeviceIdArgument("012"), uint8_t{12});
    // Unlike ChosenDeviceId, nothing is cut to a byte here: any sign, space, trailing character,
    // hex prefix or value above 255 gives no value.
    for (const char* bad : {"256", "-1", "+1", "", " 1", "1 ", "12a", "0x10", "99999999999"})
        EXPECT_EQ(ParseDeviceIdArgument(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kestrin
