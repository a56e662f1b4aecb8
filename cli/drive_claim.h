#pragma once
// What the maintenance commands share: a device ID taken from the command line, and the drive with
// that ID looked up and claimed through the device list for the command's duration.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrin::cli {

// The ID (0 to 255) in `text`; nothing after the refusal went to standard error.
std::optional<uint8_t> DeviceIdArgument(const std::string& text);

// The drive with one device ID, claimed from a fresh device list; released (and the list given
// back to the library) when this ends.
class DriveClaim {
public:
    explicit DriveClaim(int deviceId);
    ~DriveClaim();
    DriveClaim(const DriveClaim&) = delete;
    DriveClaim& operator=(const DriveClaim&) = delete;

    // The list holds a drive with the ID.
    bool Listed() const { return listed_; }
    // Its device number; -1 when no listed drive with the ID could be claimed (in use, or it
    // failed its status check).
    int32_t Number() const { return number_; }

private:
    bool listed_ = false;
    int32_t number_ = -1;
};

}  // namespace kestrin::cli
