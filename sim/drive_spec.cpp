/*
 * Turns a drive spec such as "id=3,set=S,pipes=2/1,p=0.5" into a DriveSpec. Each key has a setter
 * in a table: the USB keys come first, then the servo keys. A setter parses its value, stores it
 * and returns an error text, or an empty string on success. ParseDriveSpec resets the spec, runs
 * the setter of each comma-separated item in order and stops at the first error. It then checks
 * the limit the two servo delays share and fills the defaults that derive from the command set and
 * the drive's position.
 */
#include "sim/drive_spec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

namespace drivesim {
namespace {

// Parts come from std::getline, so "" gives no parts and a trailing separator adds none ("a,"
// gives {"a"}). A leading or doubled separator does give an empty part, as in ",a" or "a,,b".
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// A whole number in [low, high]; decimal, or hexadecimal after 0x.
bool ParseNumber(const std::string& text, long low, long high, long& value) {
    // Hex needs at least one digit after the prefix. "0x" alone is read as decimal, stops at the
    // 'x' and fails, while "0x1F" gives 31.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value, hex ? 16 : 10);
    // from_chars takes no leading '+' or blanks, and a value too big for long returns
    // result_out_of_range, so each of these fails here.
    return !text.empty() && ec == std::errc() && ptr == end && value >= low && value <= high;
}

// A socket name must be a plain file name that the library counts as a drive.
bool IsGoodName(const std::string& name) {
    // Names are 1 to 64 characters of letters, digits, '-', '_' and '.', and may not start with
    // '.'.
    return !name.empty() && name.size() <= 64 && name[0] != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'; });
}

// Linear search by exact name; nullptr for an unknown set.
const CommandSetInfo* FindSet(const std::string& name) {
    for (const auto& set : CommandSets())
        if (name == set.name)
            return &set;
    return nullptr;
}

using KeySetter = std::function<std::string(const std::string& value, DriveSpec& spec)>;

// Empty on success, else a message such as: bad value "300" for id (0 to 255).
std::string NumberKey(const char* key, const std::string& value, long low, long high, long& out) {
    if (ParseNumber(value, low, high, out))
        return {};
    return std::string("bad value \"") + value + "\" for " + key + " (" + std::to_string(low) + " to " +
           std::to_string(high) + ")";
}

using KeyTable = std::vector<std::pair<std::string, KeySetter>>;
// Declared here because Keys() appends these servo keys after BaseKeys(); the definition follows
// further down.
void AddServoKeys(KeyTable& keys);

// The keys of the USB face.
const KeyTable& BaseKeys() {
    // Built once, on the first call. Its order is also the order in which the "unknown key"
    // message lists the keys.
    static const KeyTable keys = {
        {"id", [](const std::string& v, DriveSpec& s) {
             long n = 0;
             auto error = NumberKey("id", v, 0, 255, n);
             s.id = static_cast<int>(n);
             return error;
         }},
        {"set", [](const std::string& v, DriveSpec& s) {
             // The error lists every known set name, separated by spaces, so the user sees the
             // choices.
             if (!FindSet(v)) {
                 std::string known;
                 for (const auto& set : CommandSets())
                     known += std::string(known.empty() ? "" : " ") + set.name;
                 return "unknown command set \"" + v + "\" (" + known + ")";
             }
             s.set = v;
             return std::string();
         }},
        {"type", [](const std::string& v, DriveSpec& s) { s.type = v; return v.empty() ? std::string("type is empty") : std::string(); }},
        {"ver", [](const std::string& v, DriveSpec& s) {
             // An explicit empty "ver=" is an error, so the default version in ParseDriveSpec
             // applies only when the key is absent.
             s.version = v;
             if (v.empty())
                 return std::string("ver is empty");
             // The version text lives in the flash, in a field of its own.
             if (v.size() > kestrin::sim::BootLoader::kVersionLength)
                 return "ver is longer than " + std::to_string(kestrin::sim::BootLoader::kVersionLength) + " bytes";
             return std::string();
         }},
        {"vid", [](const std::string& v, DriveSpec& s) {
             long n = 0;
             auto error = NumberKey("vid", v, 0, 0xFFFF, n);
             s.vendorId = static_cast<uint16_t>(n);
             return error;
         }},
        {"pid", [](const std::string& v, DriveSpec& s) {
             long n = 0;
             // The lowest value is 1 because 0 means "not given": ParseDriveSpec replaces 0 with a
             // value derived from the command set.
             auto error = NumberKey("pid", v, 1, 0xFFFF, n);
             s.productId = static_cast<uint16_t>(n);
             return error;
         }},
        {"name", [](const std::string& v, DriveSpec& s) {
             s.name = v;
             return IsGoodName(v) ? std::string() : "bad name \"" + v + "\" (letters, digits, - _ . ; not starting with .)";
         }},
        {"pipes", [](const std::string& v, DriveSpec& s) {
             // Cleared first, so a repeated pipes key replaces the earlier list. Example: "2/0/3"
             // gives {2, 0, 3}, three interfaces.
             s.pipes.clear();
             for (const auto& part : Split(v, '/')) {
                 long n = 0;
                 if (!ParseNumber(part, 0, 16, n))
                     return "bad pipes \"" + v + "\" (pipe counts per interface, 0 to 16 each, joined by /)";
                 s.pipes.push_back(static_cast<int>(n));
             }
             // "pipes=" splits into no parts, which leaves the list empty and ends here with the
             // 1-to-8 message.
             return s.pipes.empty() || s.pipes.size() > 8 ? "bad pipes \"" + v + "\" (1 to 8 interfaces)" : std::string();
         }},
        {"fault", [](const std::string& v, DriveSpec& s) { return ParseFaults(v, s.faults); }},
        {"loader", [](const std::string& v, DriveSpec& s) { return ParseLoaderFaults(v, s.loaderFaults); }},
        {"firmware", [](const std::string& v, DriveSpec& s) {
             s.firmware = v;
             return v == "set" || v == "ideal" || v == "echo" ? std::string() : "bad firmware \"" + v + "\" (set, ideal, echo)";
         }},
    };
    return keys;
}

// The keys of a SPEC: the USB face's, then the servo's.
const KeyTable& Keys() {
    // Copies the USB keys, then appends the servo keys, so lookups and the key list keep that
    // order.
    static const KeyTable keys = [] {
        KeyTable k = BaseKeys();
        AddServoKeys(k);
        return k;
    }();
    return keys;
}

// A real number in [low, high] (above low when `aboveLow`).
bool ParseReal(const std::string& text, double low, double high, bool aboveLow, double& value) {
    const char* end = text.data() + text.size();
    // from_chars also parses "inf" and "nan"; isfinite then rejects them. Exponents such as "1e-4"
    // are accepted.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(value) &&
           (aboveLow ? value > low : value >= low) && value <= high;
}

std::string RangeText(double low, double high, bool aboveLow) {
    std::ostringstream out;
    // Printed with default stream formatting, e.g. "above 0 to 1e+12" or "0 to 0.001".
    out << (aboveLow ? "above " : "") << low << " to " << high;
    return out.str();
}

// The servo's real-valued constants.
struct RealServoKey {
    const char* key;
    double ServoConfig::*member;
    double low, high;
    bool aboveLow;
};
constexpr RealServoKey kRealServoKeys[] = {
    {"p", &ServoConfig::p, -1e6, 1e6, false},
    {"i", &ServoConfig::i, -1e6, 1e6, false},
    {"d", &ServoConfig::d, -1e6, 1e6, false},
    {"pid_delay", &ServoConfig::pidDelay, 0, 0.001, false},
    {"iir_delay", &ServoConfig::iirDelay, 0, 0.001, false},
    {"accel", &ServoConfig::accel, 0, 1e12, true},
    {"inertia_ratio", &ServoConfig::inertiaRatio, 0, 1000, false},
    {"resonance", &ServoConfig::resonanceHz, 0, 100000, false},
    {"damping", &ServoConfig::damping, 0, 10, false},
    {"viscous", &ServoConfig::viscous, 0, 1e6, false},
    {"friction", &ServoConfig::friction, 0, 1e6, false},
    {"limit", &ServoConfig::currentLimit, 0, 32767, true},
    {"cycle", &ServoConfig::cycle, 0, 1e9, true},
    {"lag", &ServoConfig::lag, 0, 0.1, false},
    {"noise", &ServoConfig::noise, 0, 1e6, false},
    {"error_limit", &ServoConfig::errorLimit, 0, 1e12, true},
    {"max_speed", &ServoConfig::maxSpeed, 0, 1e12, true},
    {"overload", &ServoConfig::overloadTime, 0, 1e6, true},
};

// "off", "notch/HZ/ZN1/ZN2" or "lpf/HZ/ZN".
std::string ParseStage(const std::string& key, const std::string& text, StageConfig& stage) {
    // Parts are built in a local StageConfig, so `stage` stays as it was when the text is bad.
    // "off" resets the stage to a default StageConfig.
    const auto parts = Split(text, '/');
    const std::string bad = "bad " + key + " \"" + text + "\" (off, notch/HZ/ZN1/ZN2 or lpf/HZ/ZN)";
    StageConfig s;
    if (parts.size() == 1 && parts[0] == "off") {
        stage = s;
        return {};
    }
    const bool notch = parts.size() == 4 && parts[0] == "notch";
    if (!notch && !(parts.size() == 3 && parts[0] == "lpf")) return bad;
    s.kind = notch ? StageKind::Notch : StageKind::LowPass;
    // Example: "notch/50/0.1/0.5" gives omegaHz 50, zn1 0.1 and zn2 0.5. An "lpf" has three parts
    // and no zn2. The frequency must be above 0.
    if (!ParseReal(parts[1], 0, 100000, true, s.omegaHz) || !ParseReal(parts[2], 0, 100, false, s.zn1) ||
        (notch && !ParseReal(parts[3], 0, 100, false, s.zn2)))
        return bad;
    stage = s;
    return {};
}

void AddServoKeys(KeyTable& keys) {
    for (const RealServoKey& r : kRealServoKeys) {
        // `r` is copied into the lambda so each setter keeps its own key, member and range after
        // the loop ends.
        keys.emplace_back(r.key, [r](const std::string& v, DriveSpec& s) {
            if (ParseReal(v, r.low, r.high, r.aboveLow, s.servo.*r.member)) return std::string();
            return std::string("bad value \"") + v + "\" for " + r.key + " (" + RangeText(r.low, r.high, r.aboveLow) + ")";
        });
    }
    // Registers an integer key that checks its range through NumberKey. `store` writes to the
    // servo config only when no error came back.
    const auto integer = [&keys](const char* key, long low, long high, auto store) {
        keys.emplace_back(key, [=](const std::string& v, DriveSpec& s) {
            long n = 0;
            auto error = NumberKey(key, v, low, high, n);
            if (error.empty()) store(s.servo, n);
            return error;
        });
    };
    integer("ts", 1, 127, [](ServoConfig& c, long n) { c.samplePeriodByte = static_cast<int>(n); });
    integer("offset", 0, 1023, [](ServoConfig& c, long n) { c.offset = static_cast<int>(n); });
    integer("angle", 0, 1023, [](ServoConfig& c, long n) { c.angle = static_cast<int>(n); });
    // The seed is capped at the largest long because ParseNumber reads into a long, then it is
    // stored as uint64_t.
    integer("seed", 0, std::numeric_limits<long>::max(), [](ServoConfig& c, long n) { c.seed = static_cast<uint64_t>(n); });
    // One key per servo stage, "filter1" up to kServoStages. Each error names its own key.
    for (int k = 0; k < kServoStages; ++k) {
        const std::string key = "filter" + std::to_string(k + 1);
        keys.emplace_back(key, [key, k](const std::string& v, DriveSpec& s) { return ParseStage(key, v, s.servo.stages[k]); });
    }
}

}  // namespace

// Forwards to kestrin::frames::CommandSetNames.
const std::vector<CommandSetInfo>& CommandSets() { return kestrin::frames::CommandSetNames(); }

std::string ParseFaults(const std::string& text, FaultSettings& faults) {
    // Items are applied left to right into a local copy, so `faults` changes only when every item
    // parses. "none" drops everything before it: "noreply+none+busy" leaves only busy. Empty text
    // gives no items and so resets all faults.
    FaultSettings parsed;
    for (const auto& item : Split(text, '+')) {
        const auto colon = item.find(':');
        const std::string kind = item.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : item.substr(colon + 1);
        long n = 0;
        // A missing or empty argument takes the fallback: "short" and "short:" both give 16 bytes,
        // "slow" gives 500 ms and "remove" gives 0.
        const auto number = [&](long fallback, long low, long high) {
            if (arg.empty()) {
                n = fallback;
                return true;
            }
            return ParseNumber(arg, low, high, n);
        };
        if (kind == "none" && arg.empty())
            parsed = FaultSettings{};
        else if (kind == "noreply" && arg.empty())
            parsed.noReply = true;
        else if (kind == "short" && number(16, 1, 65536))
            parsed.shortBytes = static_cast<uint32_t>(n);
        else if (kind == "slow" && number(500, 1, 600000))
            parsed.slowMs = static_cast<double>(n);
        else if (kind == "remove" && number(0, 0, 1000000000))
            parsed.removeAfter = static_cast<int>(n);
        else if (kind == "busy" && arg.empty())
            parsed.busy = true;
        else if (kind == "noident" && arg.empty())
            parsed.noIdentity = true;
        else
            return "bad fault \"" + item + "\" (noreply, short[:BYTES], slow[:MS], remove[:TRANSFERS], busy, noident, none; join with +)";
    }
    faults = parsed;
    return {};
}

std::string ParseLoaderFaults(const std::string& text, kestrin::sim::BootLoader::Faults& faults) {
    // Works like ParseFaults, but corrupt, failblock and unplug need an argument, since
    // ParseNumber fails on empty text.
    kestrin::sim::BootLoader::Faults parsed;
    for (const auto& item : Split(text, '+')) {
        const auto colon = item.find(':');
        const std::string kind = item.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : item.substr(colon + 1);
        long n = 0;
        if (kind == "none" && arg.empty())
            parsed = {};
        else if (kind == "refuse" && arg.empty())
            parsed.refuseLoader = true;
        else if (kind == "corrupt" && ParseNumber(arg, 0, kestrin::sim::BootLoader::kDefaultFlashSize - 1, n))
            parsed.corruptReadBackAt = static_cast<uint32_t>(n);
        else if (kind == "failblock" && ParseNumber(arg, 1, 1000000000, n))
            parsed.failBlockTransfer = static_cast<int>(n);
        else if (kind == "unplug" && ParseNumber(arg, 1, 1000000000, n))
            parsed.unplugAfterBlocks = static_cast<int>(n);
        else
            return "bad loader knob \"" + item +
                   "\" (refuse, corrupt:ADDRESS, failblock:N, unplug:N, none; join with +)";
    }
    faults = parsed;
    return {};
}

std::string ParseDriveSpec(const std::string& text, int position, DriveSpec& spec) {
    // The spec is reset first, so keys not given keep DriveSpec defaults. A key given twice ends
    // with its last value.
    spec = DriveSpec{};
    for (const auto& item : Split(text, ',')) {
        // Items are split on ',', so values cannot hold commas. The key ends at the first '=', so
        // later '=' signs stay in the value.
        const auto equals = item.find('=');
        if (equals == std::string::npos)
            return "\"" + item + "\" is not key=value";
        const std::string key = item.substr(0, equals);
        const auto& keys = Keys();
        auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
        if (it == keys.end()) {
            std::string known;
            for (const auto& k : keys)
                known += (known.empty() ? "" : " ") + k.first;
            return "unknown key \"" + key + "\" (" + known + ")";
        }
        if (auto error = it->second(item.substr(equals + 1), spec); !error.empty())
            return error;
    }
    // Checked after all items because either delay may come first. Each may be up to 0.001 on its
    // own, but the sum must stay below 1 ms.
    if (spec.servo.pidDelay + spec.servo.iirDelay >= 0.001)
        return "pid_delay + iir_delay must stay below the 1 ms controller period";
    const CommandSetInfo* set = FindSet(spec.set);
    // Defaults derive from the set name: for a set named S, type "S-DRIVE" and version "S
    // Ver1.00".
    if (spec.type.empty())
        spec.type = spec.set + "-DRIVE";
    if (spec.version.empty())
        spec.version = spec.set + " Ver1.00";
    // Example: a set with code 3 gets product id 0x5103.
    if (spec.productId == 0)
        spec.productId = static_cast<uint16_t>(0x5100 + set->code);
    // Unnamed drives are named by position: position 2 gives "drive2".
    if (spec.name.empty())
        spec.name = "drive" + std::to_string(position);
    return {};
}

}  // namespace drivesim
