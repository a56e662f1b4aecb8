#include "maintenance/block_planner.h"

#include <cassert>

namespace kestrin {
namespace {

bool SamePage(uint32_t a, uint32_t b) { return a / kFirmwarePageSize == b / kFirmwarePageSize; }

}  // namespace

void BlockPlanner::BeginRecord(uint32_t address) {
    if (blockFill_ == 0) blockStart_ = address;
}

bool BlockPlanner::NeedsFlushBefore(uint32_t address) const {
    if (!SamePage(address, previous_)) return true;
    if (PageOffset() + blockFill_ == kFirmwarePageSize) return true;
    // A gap (or a step back) must not join the block: its bytes would go to the wrong addresses.
    return blockFill_ > 0 && address != previous_ + 1;
}

void BlockPlanner::StartBlockAt(uint32_t address) {
    blockStart_ = address;
    blockFill_ = 0;
}

void BlockPlanner::Store(uint32_t address, uint8_t byte) {
    assert(blockStart_ + blockFill_ == address && "a byte must follow the block's last byte");
    page_[PageOffset() + blockFill_] = byte;
    ++blockFill_;
    previous_ = address;
}

std::span<const uint8_t> BlockPlanner::Block() const {
    return std::span<const uint8_t>(page_).subspan(PageOffset(), blockFill_);
}

}  // namespace kestrin
