#pragma once
// A simulated drive's description: the SPEC text "key=value,key=value..." of veldrix-sim --drive.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/boot_loader.h"
#include "device/frame_tables.h"
#include "sim/servo/servo_config.h"

namespace drivesim {

// The command sets a drive may speak, with the code the program gives each.
using CommandSetInfo = kestrin::frames::CommandSetName;
const std::vector<CommandSetInfo>& CommandSets();

// Test knobs that make a drive misbehave; all off by default.
struct FaultSettings {
    bool noReply = false;     // pipe reads are never answered
    uint32_t shortBytes = 0;  // >0: a read on interface 1 delivers at most this many bytes
    double slowMs = 0;        // every pipe read is answered this much later (drive time)
    int removeAfter = -1;     // >=0: the drive unplugs itself when a transfer comes after this many
    bool busy = false;        // the command-set firmware never reports the drive idle (code 0x1F)
    bool noIdentity = false;  // the device ID and string descriptor requests are never answered
};

// Parses "noreply", "short[:N]", "slow[:MS]", "remove[:N]", "busy", "noident" or "none", joined with '+'. Empty on
// success, else the reason.
std::string ParseFaults(const std::string& text, FaultSettings& faults);

// The boot loader's knobs: "refuse", "corrupt:ADDRESS", "failblock:N", "unplug:N" or "none", joined
// with '+'. Empty on success, else the reason.
std::string ParseLoaderFaults(const std::string& text, kestrin::sim::BootLoader::Faults& faults);

struct DriveSpec {
    int id = 1;
    std::string set = "QVE";
    std::string type;     // USB string 2; derived from the set when empty
    std::string version;  // factory version text in the flash (USB string 3); derived from the set when empty
    uint16_t vendorId = 0x1209;
    uint16_t productId = 0;  // derived from the set when 0
    std::string name;        // socket name; "drive<N>" when empty
    std::vector<int> pipes{3, 2};  // pipes per interface, from interface 0
    ServoConfig servo;             // the physics of the drive's servo
    FaultSettings faults;
    kestrin::sim::BootLoader::Faults loaderFaults;
    // "set": the firmware answers as a drive of its command set with a simulated servo; "ideal": the
    // same with a servo whose position follows its reference at once; "echo": it only carries bytes.
    std::string firmware = "set";
};

// Parses one SPEC; `position` (1-based) names the drive when no name= is given. Unknown keys and
// bad values are refused: the result is then the message, else empty.
std::string ParseDriveSpec(const std::string& text, int position, DriveSpec& spec);

}  // namespace drivesim
