#pragma once
// The program's list of attached drives: built from what VELDRIX yields, grouped by type text, shown
// as a tree (root, groups, drives), and lent out by device ID. Framework-free: a tree widget binds to
// Tree() and the icons; transactions claim and release drives.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/run_report.h"

namespace kestrin {

// Icons of the tree, in image-list order.
enum DeviceIcon : int { kIconRoot = 0, kIconGroup = 1, kIconDrive = 2, kIconRemoved = 3 };

// The root item's text.
inline constexpr const char* kDeviceTreeRoot = "ﾏｲ ｺﾝﾋﾟｭｰﾀ";

struct DeviceGroup {
    std::string typeText;
};

struct DeviceRecord {
    int32_t deviceNumber = -1;  // the library's device number; -1 once reported removed
    int deviceId = 0;           // 0 to 255
    size_t group = 0;           // index into the group list
    std::string versionText;
    bool claimed = false;
    // False when the drive did not answer its ID or type request: it is listed, never claimed.
    bool identified = true;
    DeviceIcon icon = kIconDrive;
};

// The label of a drive's item: "%s , ID : %03d" of the version text and the device ID.
std::string DeviceLabel(const std::string& versionText, int deviceId);
// The label of a drive that could not be identified.
inline constexpr const char* kUnidentifiedLabel = "識別できないﾃﾞﾊﾞｲｽ";

// UTF-16LE text from its first byte up to a NUL or `size` bytes, as UTF-8.
std::string Utf8FromUtf16Le(const uint8_t* bytes, size_t size);

class DeviceList {
public:
    // One item of the tree, in display order: depth 0 root, 1 group, 2 drive.
    struct TreeItem {
        int depth = 0;
        std::string text;
        DeviceIcon icon = kIconRoot;
        int record = -1;  // index into Records() for a drive's item
    };

    DeviceList() = default;
    // Detaches.
    ~DeviceList();
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // Registers the device-event callback with the library. The library has one callback, so one
    // list at a time is attached: false when another one is.
    [[nodiscard]] bool Attach();
    // Closes every drive, drops the lists and unregisters the callback.
    void Detach();

    // Rebuilds the lists from the drives the library yields now.
    void RefreshDeviceTree();
    // Adds the drives the library yields that the list does not hold yet (plugged in since the
    // last rebuild) without closing any, so claims held meanwhile stay good. A record whose device
    // number the library has given to another drive is marked removed.
    void TakeArrivals();
    // The first unclaimed drive with `deviceId` that passes the status check, now claimed: its
    // device number; -1 when there is none (an ID no listed drive has is reported to the run report).
    [[nodiscard]] int32_t ClaimDeviceById(int deviceId);
    // Where a claim of an ID that no listed drive has is reported.
    void ReportMissingTo(const RunReport* report) { report_ = report; }
    void ReleaseDeviceClaim(int32_t deviceNumber);
    [[nodiscard]] std::optional<std::string> GetClaimedDeviceType(int32_t deviceNumber) const;
    [[nodiscard]] std::optional<std::string> GetClaimedDeviceVersion(int32_t deviceNumber) const;

    // The selection guard: true when the item of record `index` may be selected; a drive that fails
    // its status check is marked removed and refused.
    bool SelectionAllowed(int index);

    // True while the drive with `deviceNumber` is claimed by a transaction or a channel.
    [[nodiscard]] bool Claimed(int32_t deviceNumber) const;

    // What an arrival does: the arrival handler when one is set (a window's refresh command),
    // else a rebuild at once. For changes the library reports no event for (a drive's new ID).
    void RequestRefresh();

    // A device event of the library (runs on the thread that dispatches them).
    void OnDeviceEvent(int32_t deviceNumber, int32_t event);
    // What an arrival does; by default it rebuilds at once. A window sets its refresh command here.
    void SetArrivalHandler(std::function<void()> handler);
    // Called after a removal marked a record (a window clears its selection and repaints).
    void SetRemovalHandler(std::function<void(int record)> handler);

    std::vector<DeviceRecord> Records() const;
    std::vector<DeviceGroup> Groups() const;
    // The tree in display order: items sorted by text at each level.
    std::vector<TreeItem> Tree() const;
    // The tree as text: each level indented by two more spaces.
    std::string TreeText() const;

private:
    void TakeAndClose(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::vector<DeviceRecord> records_;
    std::vector<DeviceGroup> groups_;
    std::function<void()> arrivalHandler_;
    std::function<void(int)> removalHandler_;
    bool attached_ = false;
    const RunReport* report_ = nullptr;
};

}  // namespace kestrin
