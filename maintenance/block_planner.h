#pragma once
// Gathers the data bytes of a firmware file into the blocks that are written to the drive: a
// block never crosses a 128-byte page and holds only consecutive addresses, so every byte lands
// at its own address. The bytes wait in a page buffer at their offset within the page.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrin {

inline constexpr uint32_t kFirmwarePageSize = 128;

class BlockPlanner {
public:
    BlockPlanner() { page_.fill(0xFF); }

    // At the start of each record: an empty block starts at the record's address.
    void BeginRecord(uint32_t address);

    // True when the pending block has to be written before the byte at `address` can join a block:
    // the byte lies in another page than the byte stored last, the block has reached the end of its
    // page, or the byte does not follow the block's last byte.
    bool NeedsFlushBefore(uint32_t address) const;

    // After the pending block went out: an empty block starts at `address`.
    void StartBlockAt(uint32_t address);

    // Adds the byte at the block's end (the caller flushed first when NeedsFlushBefore said so).
    void Store(uint32_t address, uint8_t byte);

    uint32_t BlockStart() const { return blockStart_; }
    size_t BlockFill() const { return blockFill_; }
    // The pending block's bytes, inside the page buffer.
    std::span<const uint8_t> Block() const;

private:
    size_t PageOffset() const { return blockStart_ % kFirmwarePageSize; }

    std::array<uint8_t, kFirmwarePageSize> page_;
    uint32_t blockStart_ = 0;
    size_t blockFill_ = 0;
    uint32_t previous_ = 0;  // address of the byte stored last; 0 before the first
};

}  // namespace kestrin
