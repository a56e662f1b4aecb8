/*
 * Turns the S2 lines of an S-record text into a `FirmwareImage`. `ScanFirmwareText` reads line by
 * line, passes over non-S2 lines and hands each S2 line to `ParseS2Line`. That function trims the
 * line end, checks the length, decodes the hex, checks the count, sums the bytes and bounds the
 * address. The first fault ends the scan with its record number and sums, which
 * `DamagedRecordLine` turns into a message. `ScanFirmwareFile` opens the path only after it passes
 * as a regular file.
 */
#include "maintenance/srecord.h"

#include <cstdio>
#include <fstream>
#include <limits>

#include "base/regular_file.h"
#include "maintenance/maintenance_messages.h"

namespace kestrin {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte written as two hex digits at text[pos], or -1.
int HexByte(std::string_view text, size_t pos) {
    // The caller keeps pos + 1 inside the text; "3F" gives 3 * 16 + 15 = 63.
    const int high = HexValue(text[pos]);
    const int low = HexValue(text[pos + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Strips a trailing carriage return that getline leaves on CRLF files.
std::string_view TrimLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                             line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

// A checksum fault is reported with its own format, which needs no name.
const char* FaultName(S2Fault fault) {
    switch (fault) {
        case S2Fault::kHexDigit: return "HEX";
        case S2Fault::kCount: return "COUNT";
        case S2Fault::kLineLength: return "LENGTH";
        case S2Fault::kAddressRange: return "ADRS";
        case S2Fault::kNone:
        case S2Fault::kChecksum: break;
    }
    return "";
}

S2LineResult Fault(S2Fault fault) {
    S2LineResult result;
    result.fault = fault;
    return result;
}

// Decodes the hex digits after "S2" into bytes: count, 3 address bytes, data, checksum.
S2Fault DecodeBytes(std::string_view digits, std::vector<uint8_t>& bytes) {
    // An odd digit count is reported as a count fault, not a hex fault.
    if (digits.size() % 2 != 0) return S2Fault::kCount;
    bytes.clear();
    for (size_t pos = 0; pos < digits.size(); pos += 2) {
        const int value = HexByte(digits, pos);
        if (value < 0) return S2Fault::kHexDigit;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return S2Fault::kNone;
}

}  // namespace

// The match is case-sensitive: a line starting with "s2" is passed over as a non-data line.
bool IsS2Line(std::string_view line) { return line.starts_with("S2"); }

S2LineResult ParseS2Line(std::string_view line) {
    line = TrimLineEnd(line);
    // The line break counts towards the limit of a line.
    if (line.size() + 1 > kMaxSRecordLineLength) return Fault(S2Fault::kLineLength);
    std::vector<uint8_t> bytes;
    if (const S2Fault fault = DecodeBytes(line.substr(2), bytes); fault != S2Fault::kNone) return Fault(fault);
    // Count must cover the 3 address bytes and the checksum, and equal the bytes after it. For
    // example, S20500100012D8 gives count 5 and 6 bytes, address 0x001000 and data {0x12}.
    if (bytes.empty() || bytes[0] < 4 || bytes.size() != size_t{bytes[0]} + 1u) return Fault(S2Fault::kCount);

    S2LineResult result;
    uint8_t sum = 0;
    // Sums every byte but the checksum, wrapping modulo 256. In the example, 05+00+10+00+12 =
    // 0x27, and ~0x27 = 0xD8.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    result.computedSum = static_cast<uint8_t>(~sum);
    result.fileSum = bytes.back();
    result.record.address = uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    result.record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    // Data may end exactly at 0xFFFFFF. Address 0xFFFFFF with 2 data bytes reaches 0x1000001 and
    // fails.
    if (result.record.address + result.record.data.size() > kMaxS2Address + 1u)
        return Fault(S2Fault::kAddressRange);
    // A checksum mismatch still returns the decoded record and both sums.
    if (result.computedSum != result.fileSum) result.fault = S2Fault::kChecksum;
    return result;
}

FirmwareFileScan ScanFirmwareText(std::istream& in) {
    FirmwareFileScan scan;
    std::string line;
    while (std::getline(in, line)) {
        if (!IsS2Line(line)) continue;
        S2LineResult parsed = ParseS2Line(line);
        if (parsed.fault != S2Fault::kNone) {
            scan.status = FirmwareFileStatus::kDamaged;
            scan.fault = parsed.fault;
            // Counts S2 records, not file lines: a third S2 line that is damaged is record 3.
            scan.recordNumber = static_cast<int>(scan.image.records.size()) + 1;
            scan.computedSum = parsed.computedSum;
            scan.fileSum = parsed.fileSum;
            return scan;
        }
        // A count-4 record adds no bytes, so a file holding only such records ends as kEmpty.
        scan.image.total += parsed.record.data.size();
        scan.image.records.push_back(std::move(parsed.record));
    }
    if (scan.image.total == 0) scan.status = FirmwareFileStatus::kEmpty;
    return scan;
}

FirmwareFileScan ScanFirmwareFile(const std::filesystem::path& path) {
    // Checked first without blocking: a FIFO chosen as the file would otherwise hold the rewrite up
    // before it could be cancelled.
    const bool regular = CheckRegularFile(path, std::numeric_limits<size_t>::max()) == FileReadStatus::kOk;
    std::ifstream in;
    // Binary mode leaves each '\r' in the line for the trimming to remove.
    if (regular) in.open(path, std::ios::binary);
    if (!regular || !in) {
        FirmwareFileScan scan;
        scan.status = FirmwareFileStatus::kCannotOpen;
        return scan;
    }
    return ScanFirmwareText(in);
}

std::string DamagedRecordLine(const FirmwareFileScan& scan) {
    // snprintf cuts any longer message to fit the 128 bytes.
    char text[128];
    if (scan.fault == S2Fault::kChecksum)
        std::snprintf(text, sizeof text, maintenance_text::kChecksumErrorFormat, scan.recordNumber,
                      scan.computedSum, scan.fileSum);
    else
        std::snprintf(text, sizeof text, maintenance_text::kFormatErrorFormat, scan.recordNumber,
                      FaultName(scan.fault));
    return text;
}

bool HasFirmwareExtension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    // Compares after the last dot: "fw.mot" passes, while "fw.mot.bak" and a name without a dot
    // fail.
    return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "mot") == 0;
}

}  // namespace kestrin
