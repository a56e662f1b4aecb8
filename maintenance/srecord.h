#pragma once
// Motorola S-record firmware files (".mot"): only S2 lines (24-bit address data records) carry data;
// every other line is passed over. The whole file is read and checked before a byte goes to a
// drive, so a damaged file is refused while the drive still holds its old firmware.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// A line is read with at most this many characters, its line break included, so an S2 record
// carries at most 121 data bytes (count 125).
inline constexpr size_t kMaxSRecordLineLength = 255;
inline constexpr int kMaxS2Count = (static_cast<int>(kMaxSRecordLineLength) - 1 - 4) / 2;
inline constexpr uint32_t kMaxS2Address = 0xFFFFFF;

struct S2Record {
    uint32_t address = 0;       // of the first data byte
    std::vector<uint8_t> data;  // count - 4 bytes
};

// What is wrong with one S2 line.
enum class S2Fault {
    kNone,
    kChecksum,     // well formed, but the checksum field is not the one's complement of the sum
    kHexDigit,     // a character that is not a hexadecimal digit
    kCount,        // the count does not match the line's length, or is below 4
    kLineLength,   // longer than kMaxSRecordLineLength (a count above kMaxS2Count)
    kAddressRange, // data running past the 24-bit address space
};

struct S2LineResult {
    S2Fault fault = S2Fault::kNone;
    S2Record record;           // valid when fault is kNone
    uint8_t computedSum = 0;   // valid for kNone and kChecksum
    uint8_t fileSum = 0;
};

// True for a line that starts with "S2"; all others carry no data.
bool IsS2Line(std::string_view line);

// Parses one S2 line (its line break and trailing blanks already removed or not: both are taken).
[[nodiscard]] S2LineResult ParseS2Line(std::string_view line);

// The checked contents of a firmware file.
struct FirmwareImage {
    std::vector<S2Record> records;  // in file order
    size_t total = 0;               // data bytes of all records
};

enum class FirmwareFileStatus { kOk, kCannotOpen, kDamaged, kEmpty };

struct FirmwareFileScan {
    FirmwareFileStatus status = FirmwareFileStatus::kOk;
    FirmwareImage image;        // complete only for kOk
    S2Fault fault = S2Fault::kNone;
    int recordNumber = 0;       // of the damaged record: the good S2 records before it + 1
    uint8_t computedSum = 0;
    uint8_t fileSum = 0;
};

// Reads every line; stops at the first damaged S2 record. A file with no S2 data byte is kEmpty.
[[nodiscard]] FirmwareFileScan ScanFirmwareText(std::istream& in);
[[nodiscard]] FirmwareFileScan ScanFirmwareFile(const std::filesystem::path& path);

// The line that reports a damaged record: "SUMエラー ..." for a checksum, "FORMATエラー ..." otherwise.
std::string DamagedRecordLine(const FirmwareFileScan& scan);

// The file name's extension is exactly "mot", compared byte for byte ("MOT" does not pass).
bool HasFirmwareExtension(const std::filesystem::path& path);

}  // namespace kestrin
