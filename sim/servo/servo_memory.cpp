/*
 * Keeps the drive's trace recording and its injection table. A trace either stops, waits armed for
 * a reference write (step and per-move traces) or starts at once (plant and open-loop traces).
 * Each start clears the whole memory and records words until the set length is reached. The
 * injection table takes a sample count, then bulk bytes, two per sample and low byte first, and
 * serves byte reads by drive address.
 */
#include "sim/servo/servo_memory.h"

#include <algorithm>

namespace drivesim {

bool TraceMemory::SetLength(uint32_t words) {
    if (words > words_.size()) return false;
    length_ = words;
    return true;
}

bool TraceMemory::Select(uint8_t selection) {
    using namespace servo;
    switch (selection) {
        case kTraceStop:
            recording_ = armed_ = false;
            break;
        case kTraceErrorPerMove:
        case kTraceStep:
            recording_ = false;
            armed_ = true;
            break;
        case kTracePlant:
        case kTraceOpenLoop:
            armed_ = false;
            Start();
            break;
        default:
            return false;
    }
    selection_ = selection;
    return true;
}

void TraceMemory::ReferenceWritten() {
    if (!armed_) return;
    // A per-move trace stays armed for the next move; a step trace takes one.
    armed_ = selection_ == servo::kTraceErrorPerMove;
    Start();
}

void TraceMemory::Start() {
    // The whole memory is cleared, not just the length, so a bulk read of any size shows 0
    // wherever this recording has not written.
    std::fill(words_.begin(), words_.end(), int16_t{0});
    next_ = 0;
    // With a length of 0 a start records nothing.
    recording_ = length_ > 0;
}

void TraceMemory::Record(int16_t word) {
    if (!recording_) return;
    words_[next_++] = word;
    if (next_ >= length_) recording_ = false;
}

bool InjectionTable::SetCount(uint32_t count) {
    if (count > samples_.size()) return false;
    count_ = count;
    // A new count restarts the bulk fill at the first byte of sample 0.
    nextByte_ = 0;
    return true;
}

void InjectionTable::WriteBytes(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        // With a count of 3, bytes 0 to 5 are taken and any later ones dropped.
        if (nextByte_ >= 2 * count_) return;
        const uint32_t i = nextByte_ / 2;
        const auto word = static_cast<uint16_t>(samples_[i]);
        // An even byte replaces the low half and an odd byte the high half: bytes 0x34 then 0x12
        // give sample 0x1234.
        const uint16_t merged = nextByte_ % 2 == 0 ? static_cast<uint16_t>((word & 0xFF00) | b)
                                                   : static_cast<uint16_t>((word & 0x00FF) | b << 8);
        samples_[i] = static_cast<int16_t>(merged);
        ++nextByte_;
    }
}

std::optional<uint8_t> InjectionTable::ReadByte(uint32_t address) const {
    // The readable region covers the whole capacity, two bytes per sample, whatever the count.
    const uint32_t end = servo::kInjectionAddress + 2 * samples_.size();
    if (address < servo::kInjectionAddress || address >= end) return std::nullopt;
    const uint32_t offset = address - servo::kInjectionAddress;
    const auto word = static_cast<uint16_t>(samples_[offset / 2]);
    return static_cast<uint8_t>(offset % 2 == 0 ? word & 0xFF : word >> 8);
}

}  // namespace drivesim
