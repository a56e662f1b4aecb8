/*
 * Provides the device ID choice apart from its dialog: DeviceIdEntries lists all 256 IDs through
 * FormatDeviceId, PresentDeviceId keeps a record's ID only within that range, and
 * InitialIdSelection finds its entry, which MakeDeviceIdDialogModel gathers into what the dialog
 * opens with. ChosenDeviceId turns the picked text back into a byte, and ApplyDeviceId calls the
 * setter only when that byte differs from the record's ID; WriteDriveDeviceId routes the setter to
 * the library. ParseDeviceIdArgument reads an ID from a command line more strictly.
 */
#include "maintenance/device_id.h"

#include <charconv>
#include <cstdio>

#include "maintenance/maintenance_messages.h"
#include "veldrix/veldrix.h"

namespace kestrin {
namespace {

constexpr int kIdCount = 256;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<std::string> DeviceIdEntries() {
    std::vector<std::string> entries;
    entries.reserve(kIdCount);
    for (int id = 0; id < kIdCount; ++id) entries.push_back(FormatDeviceId(id));
    return entries;
}

std::string FormatDeviceId(int id) {
    char text[16];
    std::snprintf(text, sizeof text, maintenance_text::kIdEntryFormat, id);
    return text;
}

std::optional<uint8_t> PresentDeviceId(int64_t recordId) {
    if (recordId < 0 || recordId >= kIdCount) return std::nullopt;
    return static_cast<uint8_t>(recordId);
}

int InitialIdSelection(const std::vector<std::string>& entries, std::optional<uint8_t> present) {
    if (!present) return -1;
    // Compares by prefix, not equality, so an entry may carry text after the ID.
    const std::string prefix = FormatDeviceId(*present);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].starts_with(prefix)) return static_cast<int>(i);
    return -1;
}

// Only the lowest byte of the value survives, so the digits are summed modulo 256 and a long
// run of digits cannot overflow.
uint8_t ChosenDeviceId(std::string_view chosenText) {
    size_t pos = 0;
    while (pos < chosenText.size() && IsBlank(chosenText[pos])) ++pos;
    bool negative = false;
    if (pos < chosenText.size() && (chosenText[pos] == '+' || chosenText[pos] == '-'))
        negative = chosenText[pos++] == '-';
    uint8_t value = 0;
    for (; pos < chosenText.size() && IsDigit(chosenText[pos]); ++pos)
        value = static_cast<uint8_t>(value * 10 + (chosenText[pos] - '0'));
    return negative ? static_cast<uint8_t>(-value) : value;
}

DeviceIdWrite ApplyDeviceId(int64_t recordId, uint8_t newId, const std::function<bool(uint8_t)>& setDeviceId) {
    DeviceIdWrite write;
    // Only the record's low byte is compared, so a record ID of 256 equals a new ID of 0 and
    // nothing is sent.
    if (static_cast<uint8_t>(recordId) == newId) return write;
    write.sent = true;
    write.accepted = setDeviceId(newId);
    return write;
}

DeviceIdDialogModel MakeDeviceIdDialogModel(std::string_view typeText, std::string_view versionText,
                                            int64_t recordId) {
    namespace text = maintenance_text;
    DeviceIdDialogModel model;
    model.typeText = typeText.empty() ? text::kIdTypeTemplate : std::string(typeText);
    model.versionText = versionText.empty() ? text::kIdVersionTemplate : std::string(versionText);
    const std::optional<uint8_t> present = PresentDeviceId(recordId);
    model.presentIdText = present ? FormatDeviceId(*present) : text::kIdPresentTemplate;
    model.entries = DeviceIdEntries();
    model.selection = InitialIdSelection(model.entries, present);
    return model;
}

DeviceIdWrite WriteDriveDeviceId(int32_t deviceNumber, int64_t recordId, uint8_t newId) {
    return ApplyDeviceId(recordId, newId,
                         [deviceNumber](uint8_t value) { return VELDRIX_SetDeviceID(deviceNumber, &value) != 0; });
}

std::optional<uint8_t> ParseDeviceIdArgument(std::string_view text) {
    // The leading digit refuses a sign, which from_chars would accept as '-'; the end test refuses
    // trailing text such as "12a", and 256 or more, or an overflow, is refused too.
    if (text.empty() || !IsDigit(text.front())) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value >= kIdCount) return std::nullopt;
    return static_cast<uint8_t>(value);
}

}  // namespace kestrin
