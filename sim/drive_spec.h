#pragma once
// A simulated drive's description: the SPEC text "key=value,key=value..." of veldrix-sim --drive.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/servo/servo_config.h"

namespace drivesim {

// The command sets a drive may speak, with the code the program gives each.
struct CommandSetInfo {
    const char* name;
    int code;
};
const std::vector<CommandSetInfo>& CommandSets();

// Test knobs that make a drive misbehave; all off by default.
struct FaultSettings {
    bool noReply = false;     // pipe reads are never answered
    uint32_t shortBytes = 0;  // >0: a read on interface 1 delivers at most this many bytes
    double slowMs = 0;        // every pipe read is answered this much later (drive time)
    int removeAfter = -1;     // >=0: the drive unplugs itself when a transfer comes after this many
};

// Parses "noreply", "short[:N]", "slow[:MS]", "remove[:N]" or "none", joined with '+'. Empty on
// success, else the reason.
std::string ParseFaults(const std::string& text, FaultSettings& faults);

struct DriveSpec {
    int id = 1;
    std::string set = "QVE";
    std::string type;     // USB string 2; derived from the set when empty
    std::string version;  // USB string 3; derived from the set when empty
    uint16_t vendorId = 0x1209;
    uint16_t productId = 0;  // derived from the set when 0
    std::string name;        // socket name; "drive<N>" when empty
    std::vector<int> pipes{3, 2};  // pipes per interface, from interface 0
    ServoConfig servo;             // the physics of the drive's servo
    FaultSettings faults;
};

// Parses one SPEC; `position` (1-based) names the drive when no name= is given. Unknown keys and
// bad values are refused: the result is then the message, else empty.
std::string ParseDriveSpec(const std::string& text, int position, DriveSpec& spec);

}  // namespace drivesim
