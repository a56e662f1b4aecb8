#pragma once
// Builds Motorola S-record text for tests: S2 records with right checksums, split into records of
// a chosen size, between an S0 header and an S9 end record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrin::test_support {

// Bytes that land at consecutive addresses from `address`.
struct Segment {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};

// One S2 line without its line break; `checksumDelta` is added to the right checksum to damage it.
std::string S2Line(uint32_t address, std::span<const uint8_t> data, int checksumDelta = 0);

struct SRecordLayout {
    size_t bytesPerRecord = 16;
    const char* lineEnd = "\r\n";
    bool finalLineBreak = true;
};

// Header, the segments' S2 records in order, end record.
std::string SRecordText(const std::vector<Segment>& segments, const SRecordLayout& layout = {});

// `size` bytes that differ from their neighbours and from the erased value, seeded.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

// `bytes` with the terminated version text `version` at the address a drive reads its version from.
std::vector<uint8_t> WithVersionText(std::vector<uint8_t> bytes, const std::string& version);

// The whole memory after the segments were written into it, the rest erased (0xFF).
std::vector<uint8_t> MemoryImage(const std::vector<Segment>& segments, size_t size);

}  // namespace kestrin::test_support
