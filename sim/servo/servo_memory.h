#pragma once
// The two memories of the simulated drive that the host fills or reads in bulk: the trace memory
// (a recording of 16-bit words) and the injection table (16-bit samples at 0xFFB1C0).
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/servo/servo_codes.h"

namespace drivesim {

class TraceMemory {
public:
    TraceMemory() : words_(servo::kTraceCapacity, 0) {}

    // Words to record (0x26); false beyond the capacity.
    bool SetLength(uint32_t words);
    uint32_t Length() const { return length_; }
    // Trace control (0x12); false for a selection the drive does not know.
    bool Select(uint8_t selection);
    uint8_t Selection() const { return selection_; }
    // A reference write: starts the step traces that wait for one.
    void ReferenceWritten();
    // End of trace (0x25): the recording stops, its words stay.
    void End() { recording_ = false; }
    bool Recording() const { return recording_; }
    bool Armed() const { return armed_; }
    // Appends a word while recording; the recording ends when the length is reached.
    void Record(int16_t word);
    // What a bulk read gives: the first Length() words (0 where nothing was recorded), or the
    // first `count` of the memory for a read of another size.
    std::span<const int16_t> Words() const { return {words_.data(), length_}; }
    std::span<const int16_t> Words(size_t count) const { return {words_.data(), std::min(count, words_.size())}; }

private:
    void Start();

    std::vector<int16_t> words_;
    uint32_t length_ = 0;
    uint32_t next_ = 0;
    uint8_t selection_ = servo::kTraceStop;
    bool armed_ = false;
    bool recording_ = false;
};

class InjectionTable {
public:
    // Injection count (0x27): the samples that follow in bulk; false above the capacity.
    bool SetCount(uint32_t count);
    uint32_t Count() const { return count_; }
    // Bulk bytes after the count, low byte first, filling the table from sample 0; bytes past
    // the count are dropped.
    void WriteBytes(std::span<const uint8_t> bytes);
    int16_t Sample(uint32_t index) const { return samples_[index]; }
    // A byte of drive memory in the table's region, nothing elsewhere.
    std::optional<uint8_t> ReadByte(uint32_t address) const;

private:
    std::array<int16_t, servo::kInjectionCapacity> samples_{};
    uint32_t count_ = 0;
    uint32_t nextByte_ = 0;
};

}  // namespace drivesim
