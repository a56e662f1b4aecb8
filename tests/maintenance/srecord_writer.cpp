/*
 * Produces S-record text and expected memory contents for tests. S2Line encodes one record with
 * its count, 24-bit address and complemented checksum. SRecordText splits each segment into
 * records of the layout's size, between fixed header and end lines. Pattern, WithVersionText and
 * MemoryImage build the data to send and the memory a correct write should leave.
 */
#include "tests/maintenance/srecord_writer.h"

#include <algorithm>
#include <cstdio>

#include "sim/boot_loader.h"

namespace kestrin::test_support {
namespace {

// The buffer holds two digits and the terminator; %02X gives upper-case digits.
std::string Hex(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

}  // namespace

// The count covers three address bytes, the data and the checksum, hence size + 4. The address is
// cut to 24 bits, high byte first. The checksum is the one's complement of the byte sum mod 256,
// with checksumDelta added and the result wrapped to a byte.
std::string S2Line(uint32_t address, std::span<const uint8_t> data, int checksumDelta) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size() + 4), static_cast<uint8_t>(address >> 16),
                               static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
    bytes.push_back(static_cast<uint8_t>(~sum + checksumDelta));
    std::string line = "S2";
    for (const uint8_t byte : bytes) line += Hex(byte);
    return line;
}

std::string SRecordText(const std::vector<Segment>& segments, const SRecordLayout& layout) {
    std::string text = std::string("S00F000068656C6C6F202020202000003C") + layout.lineEnd;
    for (const Segment& segment : segments) {
        const std::span<const uint8_t> bytes(segment.bytes);
        // A 40-byte segment with 16 bytes per record gives records at offsets 0, 16 and 32, the
        // last holding 8 bytes; an empty segment gives none.
        for (size_t offset = 0; offset < bytes.size(); offset += layout.bytesPerRecord) {
            const size_t size = std::min(layout.bytesPerRecord, bytes.size() - offset);
            text += S2Line(segment.address + static_cast<uint32_t>(offset), bytes.subspan(offset, size));
            text += layout.lineEnd;
        }
    }
    text += "S9030000FC";
    if (layout.finalLineBreak) text += layout.lineEnd;
    return text;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16) & 0x7F;  // never 0xFF, so an unwritten byte shows
    }
    return bytes;
}

std::vector<uint8_t> WithVersionText(std::vector<uint8_t> bytes, const std::string& version) {
    // bytes must reach past kVersionAddress + version.size(), where the terminator goes.
    std::copy(version.begin(), version.end(), bytes.begin() + sim::BootLoader::kVersionAddress);
    bytes[sim::BootLoader::kVersionAddress + version.size()] = 0;
    return bytes;
}

std::vector<uint8_t> MemoryImage(const std::vector<Segment>& segments, size_t size) {
    std::vector<uint8_t> memory(size, 0xFF);
    // Later segments overwrite earlier ones where they overlap; each must fit inside size.
    for (const Segment& segment : segments)
        std::copy(segment.bytes.begin(), segment.bytes.end(), memory.begin() + segment.address);
    return memory;
}

}  // namespace kestrin::test_support
