/*
 * Keeps the list of drives the VELDRIX library yields: it reads each drive's ID, version text and
 * type text, groups the records by type text, and lends drives out by device ID through a claimed
 * flag on each record. One mutex guards the records, the groups and both handlers. Closing drives,
 * the status check in SelectionAllowed, the handlers and the missing-drive report run with that
 * mutex released. Device events reach the one attached list through a global pointer: an arrival
 * goes to the arrival handler or a full rebuild, and a removal marks its record with device number
 * -1 and the removed icon, then closes the drive. Tree() flattens the groups and drives into
 * display order.
 */
#include "device/device_list.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "base/text_encoding.h"
#include "veldrix/veldrix.h"

namespace kestrin {
namespace {

// The library's device-event callback carries no context, so the one attached list is kept here.
std::atomic<DeviceList*> g_attached{nullptr};

// Runs on the library's event thread. After Detach the pointer is null and the event is dropped.
void DeviceEventThunk(int32_t deviceNumber, int32_t event) {
    if (DeviceList* list = g_attached.load())
        list->OnDeviceEvent(deviceNumber, event);
}

// Encodes one code point in 1 to 4 bytes chosen by its range. For example, U+00E9 gives
// 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A drive's USB string (index 2 or 3, language 0) as UTF-8; the buffer's leftovers when the call fails.
std::string ReadDriveString(int32_t deviceNumber, uint32_t index, uint8_t (&buffer)[256]) {
    // The call's result is not checked. The conversion stops at a zero code unit or after 256
    // bytes, whichever comes first.
    buffer[254] = buffer[255] = 0;
    VELDRIX_GetStringDescriptor(deviceNumber, index, buffer, 255);
    return Utf8FromUtf16Le(buffer, 256);
}

// A drive the library yields, read: its ID and texts, and its type text. A drive that does not
// answer its ID or type request is unidentified (a version text may be missing on a sound drive).
std::pair<DeviceRecord, std::string> ReadRecord(int32_t deviceNumber) {
    // One buffer serves the ID request and both string reads, so the ID is taken from byte 0
    // before the version read overwrites it.
    uint8_t buffer[256] = {};
    DeviceRecord record;
    record.deviceNumber = deviceNumber;
    const bool idRead = VELDRIX_GetDeviceID(deviceNumber, buffer) != 0;
    record.deviceId = buffer[0];
    // The drive's texts are shown and printed as they are: a control byte in them (a half-rewritten
    // flash) must not reach a terminal.
    record.versionText = PrintableText(ReadDriveString(deviceNumber, 3, buffer));
    buffer[0] = buffer[1] = 0;
    const bool typeRead = VELDRIX_GetStringDescriptor(deviceNumber, 2, buffer, 255) != 0;
    std::string typeText = typeRead ? PrintableText(Utf8FromUtf16Le(buffer, 256)) : std::string();
    // An unidentified record stays listed with its device number but gets ID 0 and no version
    // text, and ClaimDeviceById skips it. Its type text, which is empty when the type read failed,
    // still chooses its group.
    record.identified = idRead && typeRead;
    if (!record.identified) {
        record.deviceId = 0;
        record.versionText.clear();
    }
    return {std::move(record), std::move(typeText)};
}

}  // namespace

// Pads the ID to three digits: version "V1" with ID 7 gives "V1 , ID : 007".
std::string DeviceLabel(const std::string& versionText, int deviceId) {
    char id[16];
    std::snprintf(id, sizeof id, " , ID : %03d", deviceId);
    return versionText + id;
}

// Reads 2-byte little-endian units while a whole unit fits in `size` and stops at a zero unit. An
// odd last byte is ignored. A high surrogate followed by a low one becomes one code point: D83D
// DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600. Any surrogate left unpaired becomes U+FFFD.
std::string Utf8FromUtf16Le(const uint8_t* bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i + 1 < size; i += 2) {
        char32_t unit = static_cast<char32_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0)
            break;
        // The `i + 3 < size` test keeps the low unit's two bytes inside the buffer; a high
        // surrogate in the last unit stays unpaired.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < size) {
            const char32_t low = static_cast<char32_t>(bytes[i + 2] | bytes[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(unit >= 0xD800 && unit < 0xE000 ? U'\uFFFD' : unit, out);
    }
    return out;
}

DeviceList::~DeviceList() { Detach(); }

// Returns true when this list is already attached. The compare-exchange lets only one list hold
// the global at a time, and a failed registration clears the global again so that another list may
// attach.
bool DeviceList::Attach() {
    std::lock_guard lock(mutex_);
    if (attached_)
        return true;
    DeviceList* none = nullptr;
    if (!g_attached.compare_exchange_strong(none, this))
        return false;
    attached_ = VELDRIX_RegisterCallback(DeviceEventThunk) != 0;
    if (!attached_)
        g_attached = nullptr;
    return attached_;
}

// May be called more than once, as the destructor also calls it. `attached_` decides whether the
// callback is unregistered.
void DeviceList::Detach() {
    std::unique_lock lock(mutex_);
    TakeAndClose(lock);
    if (attached_) {
        VELDRIX_UnregisterCallback();
        g_attached = nullptr;
    }
    attached_ = false;
}

// Drops both lists and gives every listed drive back to the library (outside the lock).
void DeviceList::TakeAndClose(std::unique_lock<std::mutex>& lock) {
    // A moved-from vector's contents are unspecified, hence the clear. Clearing the groups as well
    // restarts the group indices at 0.
    auto old = std::move(records_);
    records_.clear();
    groups_.clear();
    // The library is called with the lock released. Records already at -1 are skipped, because
    // their drives were closed when their removal was reported.
    lock.unlock();
    for (const DeviceRecord& record : old)
        if (record.deviceNumber >= 0)
            VELDRIX_CloseDevice(record.deviceNumber);
    lock.lock();
}

// Replaces every record, so all claims are dropped along with their records, and the tree is
// rebuilt from what the library opens now.
void DeviceList::RefreshDeviceTree() {
    {
        std::unique_lock lock(mutex_);
        TakeAndClose(lock);
    }
    TakeArrivals();
}

// VELDRIX_OpenDevice is called until it returns -1, one drive per call. Each drive is read before
// the lock is taken, since ReadRecord makes several library requests.
void DeviceList::TakeArrivals() {
    std::vector<std::pair<DeviceRecord, std::string>> arrived;  // with its type text
    for (int32_t n = VELDRIX_OpenDevice(); n != -1; n = VELDRIX_OpenDevice())
        arrived.push_back(ReadRecord(n));
    std::lock_guard lock(mutex_);
    for (auto& [record, typeText] : arrived) {
        for (DeviceRecord& stale : records_) {
            // The library has reused this number for the new drive, so the old record can no
            // longer address a drive.
            if (stale.deviceNumber == record.deviceNumber) {
                stale.deviceNumber = -1;
                stale.icon = kIconRemoved;
            }
        }
        const std::string& text = typeText;
        auto group = std::find_if(groups_.begin(), groups_.end(), [&](const DeviceGroup& g) { return g.typeText == text; });
        // When no group matches, the distance equals the current group count, which becomes the
        // index of the group pushed next. For example, with 2 groups a new type text gets index 2.
        record.group = static_cast<size_t>(group - groups_.begin());
        if (group == groups_.end())
            groups_.push_back(DeviceGroup{typeText});
        records_.push_back(std::move(record));
    }
}

// Under the lock, takes the first record with this ID that is identified, not removed, unclaimed
// and passes VELDRIX_DeviceCheck. `listed` separates an ID that exists but whose drives are all
// busy or failing, which gives -1 silently, from an ID no eligible record has, which is reported
// when a report is set.
int32_t DeviceList::ClaimDeviceById(int deviceId) {
    {
        std::lock_guard lock(mutex_);
        bool listed = false;
        for (DeviceRecord& record : records_) {
            if (record.deviceId != deviceId || record.deviceNumber < 0 || !record.identified)
                continue;
            listed = true;
            if (record.claimed || VELDRIX_DeviceCheck(record.deviceNumber) == 0)
                continue;
            record.claimed = true;
            return record.deviceNumber;
        }
        if (listed || !report_)
            return -1;
    }
    // Reported outside the lock: the observer may look at the list.
    report_->DriveNotFound(deviceId);
    return -1;
}

void DeviceList::ReleaseDeviceClaim(int32_t deviceNumber) {
    std::lock_guard lock(mutex_);
    for (DeviceRecord& record : records_) {
        if (record.deviceNumber == deviceNumber && record.claimed) {
            record.claimed = false;
            return;
        }
    }
}

// Returns a copy of the group's type text, but only while the drive is claimed; otherwise nullopt.
std::optional<std::string> DeviceList::GetClaimedDeviceType(int32_t deviceNumber) const {
    std::lock_guard lock(mutex_);
    for (const DeviceRecord& record : records_)
        if (record.deviceNumber == deviceNumber && record.claimed)
            return groups_[record.group].typeText;
    return std::nullopt;
}

std::optional<std::string> DeviceList::GetClaimedDeviceVersion(int32_t deviceNumber) const {
    std::lock_guard lock(mutex_);
    for (const DeviceRecord& record : records_)
        if (record.deviceNumber == deviceNumber && record.claimed)
            return record.versionText;
    return std::nullopt;
}

// Indices outside the records are the root and group items, which Tree() gives -1. The status
// check runs unlocked, so the index is checked again before marking, because the list may have
// been rebuilt meanwhile.
bool DeviceList::SelectionAllowed(int index) {
    int32_t deviceNumber;
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || static_cast<size_t>(index) >= records_.size())
            return true;  // the root and the groups
        deviceNumber = records_[static_cast<size_t>(index)].deviceNumber;
    }
    if (VELDRIX_DeviceCheck(deviceNumber) != 0)
        return true;
    std::lock_guard lock(mutex_);
    if (static_cast<size_t>(index) < records_.size())
        records_[static_cast<size_t>(index)].icon = kIconRemoved;
    return false;
}

bool DeviceList::Claimed(int32_t deviceNumber) const {
    std::lock_guard lock(mutex_);
    return std::any_of(records_.begin(), records_.end(), [deviceNumber](const DeviceRecord& record) {
        return record.deviceNumber == deviceNumber && record.claimed;
    });
}

// The handler is copied under the lock and called outside it, so it may call back into the list,
// for example RefreshDeviceTree, without deadlocking on the non-recursive mutex.
void DeviceList::RequestRefresh() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = arrivalHandler_;
    }
    if (handler)
        handler();
    else
        RefreshDeviceTree();
}

void DeviceList::OnDeviceEvent(int32_t deviceNumber, int32_t event) {
    if (event == DEVICE_EVENT_ARRIVED) {
        RequestRefresh();
        return;
    }
    if (event != DEVICE_EVENT_REMOVED)
        return;
    // A removal for a number the list does not hold does nothing. Otherwise the record is kept but
    // marked, and its index is passed to the removal handler after the drive is closed unlocked.
    int marked = -1;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(records_.begin(), records_.end(),
                               [deviceNumber](const DeviceRecord& r) { return r.deviceNumber == deviceNumber; });
        if (it == records_.end())
            return;
        it->deviceNumber = -1;
        it->icon = kIconRemoved;
        marked = static_cast<int>(it - records_.begin());
    }
    VELDRIX_CloseDevice(deviceNumber);
    std::function<void(int)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = removalHandler_;
    }
    if (handler)
        handler(marked);
}

void DeviceList::SetArrivalHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    arrivalHandler_ = std::move(handler);
}

void DeviceList::SetRemovalHandler(std::function<void(int)> handler) {
    std::lock_guard lock(mutex_);
    removalHandler_ = std::move(handler);
}

std::vector<DeviceRecord> DeviceList::Records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<DeviceGroup> DeviceList::Groups() const {
    std::lock_guard lock(mutex_);
    return groups_;
}

std::vector<DeviceList::TreeItem> DeviceList::Tree() const {
    std::lock_guard lock(mutex_);
    // Groups are sorted by text while their `record` field holds the group index, so that their
    // drives can be matched. The emitted group item carries -1. Stable sorts keep list order among
    // equal texts. For example, groups "B" and "A" give root, A, A's drives, B, B's drives.
    const auto byText = [](const TreeItem& a, const TreeItem& b) { return a.text < b.text; };
    std::vector<TreeItem> groups;
    for (size_t g = 0; g < groups_.size(); ++g)
        groups.push_back(TreeItem{1, groups_[g].typeText, kIconGroup, static_cast<int>(g)});
    std::stable_sort(groups.begin(), groups.end(), byText);
    std::vector<TreeItem> tree{TreeItem{0, kDeviceTreeRoot, kIconRoot, -1}};
    for (const TreeItem& group : groups) {
        tree.push_back(TreeItem{1, group.text, kIconGroup, -1});
        std::vector<TreeItem> drives;
        for (size_t r = 0; r < records_.size(); ++r) {
            const DeviceRecord& record = records_[r];
            if (static_cast<int>(record.group) == group.record)
                drives.push_back(TreeItem{2, record.identified ? DeviceLabel(record.versionText, record.deviceId) : kUnidentifiedLabel,
                                          record.icon, static_cast<int>(r)});
        }
        std::stable_sort(drives.begin(), drives.end(), byText);
        tree.insert(tree.end(), drives.begin(), drives.end());
    }
    return tree;
}

std::string DeviceList::TreeText() const {
    std::string text;
    for (const TreeItem& item : Tree())
        text += std::string(static_cast<size_t>(item.depth) * 2, ' ') + item.text + "\n";
    return text;
}

}  // namespace kestrin
