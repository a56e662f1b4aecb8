#pragma once
// The device ID setting without its dialog: the list of IDs offered, the entry selected when the
// dialog opens, the ID read back from the chosen entry, and the write that happens only when the
// drive's ID changes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// "000", "001", ... "255": the entries of the new-ID list, sorted.
std::vector<std::string> DeviceIdEntries();

// The ID as the dialog shows it ("%03d").
std::string FormatDeviceId(int id);

// The drive's present ID, set only when the record's ID lies in 0 to 255.
std::optional<uint8_t> PresentDeviceId(int64_t recordId);

// Index of the first entry that begins with the present ID's text; -1 when there is none.
int InitialIdSelection(const std::vector<std::string>& entries, std::optional<uint8_t> present);

// The chosen entry's text read as a decimal number the way the standard text conversion does
// (leading blanks skipped, an optional sign, digits up to the first other character, 0 when there
// are none), cut to one byte. An empty text (nothing selected) gives 0.
uint8_t ChosenDeviceId(std::string_view chosenText);

struct DeviceIdWrite {
    bool sent = false;      // the ID differed, so the setter was called
    bool accepted = false;  // what the setter answered
};

// Calls `setDeviceId` with `newId` only when it differs from the record's ID, compared as bytes.
[[nodiscard]] DeviceIdWrite ApplyDeviceId(int64_t recordId, uint8_t newId, const std::function<bool(uint8_t)>& setDeviceId);

// What the ID dialog shows when it opens: the drive's texts (the template texts where the drive has
// none), the present ID as "%03d" (the template text when it is none), the list and its selection.
struct DeviceIdDialogModel {
    std::string typeText;
    std::string versionText;
    std::string presentIdText;
    std::vector<std::string> entries;
    int selection = -1;  // index into entries; -1 selects nothing
};

[[nodiscard]] DeviceIdDialogModel MakeDeviceIdDialogModel(std::string_view typeText, std::string_view versionText,
                                                          int64_t recordId);

// Writes `newId` to the drive with `deviceNumber` through the library, only when it differs from
// the record's ID (ApplyDeviceId).
[[nodiscard]] DeviceIdWrite WriteDriveDeviceId(int32_t deviceNumber, int64_t recordId, uint8_t newId);

// A new ID given on a command line: a decimal number 0 to 255 and nothing else.
[[nodiscard]] std::optional<uint8_t> ParseDeviceIdArgument(std::string_view text);

}  // namespace kestrin
