/*
 * Simulates the drive side of the firmware update protocol over a flash image. Write routes
 * command-pipe bytes through Command, which parses them, to ShortCommand or BlockCommand, and
 * routes data-pipe bytes to BlockData. A block write is split across two writes: BlockCommand
 * records a PendingWrite, and the next data packet completes or fails it. Replies and read-back
 * data wait in two queues that Read pops one message at a time. The Faults knobs and the counters
 * blockCommands_ and blocksStored_, reset by each enter command, decide when a block fails or the
 * drive unplugs.
 */
#include "sim/boot_loader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kestrin::sim {
namespace {

constexpr uint8_t kCommandByte = 0x7F;
constexpr uint8_t kEnter = 0x00;
constexpr uint8_t kLeave = 0x01;
constexpr uint8_t kBlockWrite = 0x02;
constexpr uint8_t kBlockRead = 0x03;
constexpr uint8_t kPrepareSector = 0x04;
constexpr uint8_t kAcknowledge = 0xFF;
constexpr uint8_t kNotAcknowledged = 0x00;
constexpr uint8_t kErased = 0xFF;

// Command and data are the host's OUT pipes; reply and read-back are its IN pipes.
constexpr int kCommandInterface = 0, kCommandPipe = 2;
constexpr int kReplyInterface = 0, kReplyPipe = 0;
constexpr int kDataInterface = 1, kDataPipe = 1;
constexpr int kReadBackInterface = 1, kReadBackPipe = 0;

bool IsPipe(int interface, int pipe, int wantInterface, int wantPipe) {
    return interface == wantInterface && pipe == wantPipe;
}

// Text bytes of UTF-8: no control byte, and never 0xFF, the erased value.
bool IsTextByte(uint8_t byte) { return byte >= 0x20 && byte != 0x7F && byte != kErased; }

// One read takes one whole message, and any bytes beyond maxBytes are dropped rather than kept for
// later.
std::optional<std::vector<uint8_t>> PopMessage(std::deque<std::vector<uint8_t>>& queue, size_t maxBytes) {
    if (queue.empty()) return std::nullopt;
    std::vector<uint8_t> message = std::move(queue.front());
    queue.pop_front();
    if (message.size() > maxBytes) message.resize(maxBytes);
    return message;
}

}  // namespace

// A new flash reads as fully erased.
BootLoader::BootLoader(size_t flashSize) : flash_(flashSize, kErased) {}

// Returns the byte count taken, which is what the host transport reports for the transfer.
int BootLoader::Write(int interface, int pipe, std::span<const uint8_t> bytes) {
    if (unplugged_) return -1;
    if (IsPipe(interface, pipe, kCommandInterface, kCommandPipe)) return Command(bytes);
    if (IsPipe(interface, pipe, kDataInterface, kDataPipe)) return BlockData(bytes);
    return -1;
}

std::optional<std::vector<uint8_t>> BootLoader::Read(int interface, int pipe, size_t maxBytes) {
    if (unplugged_) return std::nullopt;
    if (IsPipe(interface, pipe, kReplyInterface, kReplyPipe)) return PopMessage(replies_, maxBytes);
    if (IsPipe(interface, pipe, kReadBackInterface, kReadBackPipe)) return PopMessage(readBacks_, maxBytes);
    return std::nullopt;
}

bool BootLoader::HasMessage(int interface, int pipe) const {
    if (IsPipe(interface, pipe, kReplyInterface, kReplyPipe)) return !replies_.empty();
    if (IsPipe(interface, pipe, kReadBackInterface, kReadBackPipe)) return !readBacks_.empty();
    return false;
}

bool BootLoader::IsEnterCommand(int interface, int pipe, std::span<const uint8_t> bytes) {
    return IsPipe(interface, pipe, kCommandInterface, kCommandPipe) && bytes.size() == 4 &&
           bytes[0] == kCommandByte && bytes[1] == kEnter && bytes[2] == 0 && bytes[3] == 0;
}

// Faults, counters and flash survive a replug; only the session state and queued messages go.
void BootLoader::Replug() {
    unplugged_ = false;
    inLoader_ = false;
    pending_.reset();
    replies_.clear();
    readBacks_.clear();
}

int BootLoader::Command(std::span<const uint8_t> bytes) {
    // A new command drops a block write whose data never came.
    pending_.reset();
    if (bytes.empty() || bytes[0] != kCommandByte) return -1;
    if (bytes.size() == 4) return ShortCommand(bytes[1], bytes[2]);
    if (bytes.size() == 6 && (bytes[1] == kBlockWrite || bytes[1] == kBlockRead)) {
        // The three address bytes form a big-endian 24-bit address, e.g. 01 00 00 gives 0x010000.
        // The single size byte limits a block to 255 bytes.
        const uint32_t address = uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 8 | bytes[4];
        return BlockCommand(bytes[1], address, bytes[5]);
    }
    return -1;
}

int BootLoader::ShortCommand(uint8_t code, uint8_t arg) {
    switch (code) {
        case kEnter:
            // The knobs count the blocks of one rewrite.
            blockCommands_ = 0;
            blocksStored_ = 0;
            // When the loader is already entered, a refused enter still leaves inLoader_ true and
            // is acknowledged.
            if (!faults_.refuseLoader) inLoader_ = true;
            QueueReply(inLoader_ ? kAcknowledge : kNotAcknowledged);
            return 4;
        case kPrepareSector: {
            // Sector x starts at x times 0x10000. With the default 1 MiB flash, sectors 0 to 15
            // exist and x = 16 starts exactly at the end, so it is refused.
            const size_t begin = size_t{arg} * kSectorSize;
            // Preparing answers anything but the acknowledge byte when it worked.
            if (!inLoader_ || begin >= flash_.size()) {
                QueueReply(kAcknowledge);
                return 4;
            }
            // The clamp keeps the last sector inside a flash whose size is not a multiple of the
            // sector size.
            const size_t end = std::min(begin + kSectorSize, flash_.size());
            std::fill(flash_.begin() + static_cast<ptrdiff_t>(begin), flash_.begin() + static_cast<ptrdiff_t>(end),
                      kErased);
            ++flashChanges_;
            QueueReply(kNotAcknowledged);
            return 4;
        }
        case kLeave:
            inLoader_ = false;
            QueueReply(kAcknowledge);
            return 4;
        default:
            return -1;
    }
}

int BootLoader::BlockCommand(uint8_t code, uint32_t address, size_t size) {
    // Rejected commands return before BlockFails, so they do not advance the fail knob's count.
    if (!inLoader_ || !InFlash(address, size)) return -1;
    const bool fails = BlockFails();
    if (code == kBlockWrite) {
        if (size > 0) {
            // The acknowledge waits until the data arrives in BlockData.
            pending_ = PendingWrite{address, size, fails};
            return 6;
        }
        // Nothing follows an empty block on the data pipe.
        if (!fails) {
            QueueReply(kAcknowledge);
            CountStoredBlock();
        }
        return 6;
    }
    // InFlash has already proved that address plus size lies within the flash.
    std::vector<uint8_t> data(flash_.begin() + address, flash_.begin() + address + size);
    if (faults_.corruptReadBackAt && *faults_.corruptReadBackAt >= address &&
        *faults_.corruptReadBackAt < address + size)
        data[*faults_.corruptReadBackAt - address] ^= 0x01;
    // A failing read delivers half the bytes, rounded down (7 gives 3), and queues no status.
    if (fails) data.resize(size / 2);
    readBacks_.push_back(std::move(data));
    if (!fails) QueueReply(kAcknowledge);
    return 6;
}

int BootLoader::BlockData(std::span<const uint8_t> bytes) {
    // A zero-length packet after an empty block write is taken and means nothing.
    if (!pending_) return bytes.empty() ? 0 : -1;
    const PendingWrite write = *pending_;
    pending_.reset();
    // A failing write takes half the announced size, stores nothing and queues no status. The
    // pending write is already dropped, so further data is stalled.
    if (write.fails) return static_cast<int>(write.size / 2);
    // A packet of the wrong length is stalled, and the pending write is gone with it.
    if (bytes.size() != write.size) return -1;
    std::copy(bytes.begin(), bytes.end(), flash_.begin() + write.address);
    ++flashChanges_;
    QueueReply(kAcknowledge);
    CountStoredBlock();
    return static_cast<int>(bytes.size());
}

bool BootLoader::BlockFails() {
    ++blockCommands_;
    // Equality makes the knob fire at most once between enter commands, on exactly the n-th block
    // command.
    return faults_.failBlockTransfer > 0 && blockCommands_ == faults_.failBlockTransfer;
}

void BootLoader::QueueReply(uint8_t first) { replies_.push_back({first, 0, 0, 0}); }

// The unplug knob fires once: the status of the last stored block is lost with the drive.
void BootLoader::CountStoredBlock() {
    ++blocksStored_;
    // Clearing the knob keeps later blocks from unplugging again. Because Read answers nothing
    // while unplugged and Replug clears the queues, the reply just queued is never read.
    if (faults_.unplugAfterBlocks == 0 || blocksStored_ != faults_.unplugAfterBlocks) return;
    faults_.unplugAfterBlocks = 0;
    unplugged_ = true;
}

bool BootLoader::InFlash(uint32_t address, size_t size) const {
    // Comparing size with the room left, not address + size with the flash size, cannot wrap
    // around. With 0x100000 bytes, address 0x0FFF00 fits 0x100 bytes but not 0x101.
    return address <= flash_.size() && size <= flash_.size() - address;
}

std::string BootLoader::VersionText() const {
    std::string text;
    for (size_t i = 0; i < kVersionLength && kVersionAddress + i < flash_.size(); ++i) {
        const uint8_t byte = flash_[kVersionAddress + i];
        // Bytes from 0x80 upward pass, so multi-byte UTF-8 survives. The first control or erased
        // byte ends the text.
        if (!IsTextByte(byte)) break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

void BootLoader::StoreVersionText(std::string_view text) {
    text = text.substr(0, kVersionLength);
    for (size_t i = 0; i < kVersionLength && kVersionAddress + i < flash_.size(); ++i)
        flash_[kVersionAddress + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

bool BootLoader::SaveState(const std::filesystem::path& file) const {
    // Writing a temporary file and renaming it means the state file is either the old one or the
    // complete new one.
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(flash_.data()), static_cast<std::streamsize>(flash_.size()));
        if (!out.flush()) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (!error) return true;
    std::filesystem::remove(temporary, error);
    return false;
}

bool BootLoader::LoadState(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // On a size mismatch the flash keeps its current contents.
    if (contents.size() != flash_.size()) return false;
    flash_ = std::move(contents);
    return true;
}

}  // namespace kestrin::sim
