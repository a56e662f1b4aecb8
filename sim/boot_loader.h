#pragma once
// The boot loader of a simulated drive: the drive side of the firmware update protocol, with the
// drive's flash memory. It knows nothing of sockets or USB: the host transport hands it the bytes
// written on a pipe and collects what it queues on the pipes the host reads.
//
// Pipes: commands arrive on interface 0 pipe 2, replies and status leave on interface 0 pipe 0,
// block data arrives on interface 1 pipe 1, read-back data leaves on interface 1 pipe 0.
// Commands (first byte 0x7F):
//   7F 00 00 00  enter the loader; answers FF 00 00 00 (00 00 00 00 when it refuses)
//   7F 04 x  00  prepare (erase) sector x; answers 00 00 00 00, or FF 00 00 00 when x is no sector
//                or the loader was not entered
//   7F 01 00 00  leave the loader (the firmware runs again); answers FF 00 00 00
//   7F 02 a2 a1 a0 n  block write: the n bytes that follow on the data pipe are stored at address
//                     a2a1a0; then the 4 status bytes FF 00 00 00
//   7F 03 a2 a1 a0 n  block read: n bytes from the address on the read-back pipe, then the status
// A command the loader cannot carry out (outside the loader, outside the flash, malformed) is
// stalled: Write answers -1.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::sim {

class BootLoader {
public:
    static constexpr size_t kDefaultFlashSize = size_t{1} << 20;
    static constexpr uint32_t kSectorSize = 0x10000;
    // The firmware's version text (USB string 3): UTF-8 at this address, ended by a 0x00, another
    // control byte or an erased byte (0xFF), at most kVersionLength bytes.
    static constexpr uint32_t kVersionAddress = 0x000100;
    static constexpr size_t kVersionLength = 32;

    // Test knobs; each one stays set until changed, except the unplug, which happens once. Blocks
    // are counted from the last enter command, an empty block included.
    struct Faults {
        bool refuseLoader = false;                    // 7F 00 is answered 00
        std::optional<uint32_t> corruptReadBackAt;    // this address reads back with its lowest bit flipped
        int failBlockTransfer = 0;                    // the n-th block command (writes and reads counted
                                                      // together from 1) moves only half its bytes; 0 off
        int unplugAfterBlocks = 0;                    // unplugged once n block writes were stored (the
                                                      // status of the n-th is lost); 0 off
    };

    explicit BootLoader(size_t flashSize = kDefaultFlashSize);

    // Bytes written by the host on an OUT pipe: how many were taken, or -1 (stall, unplugged,
    // or no such pipe).
    int Write(int interface, int pipe, std::span<const uint8_t> bytes);
    // The next message queued on an IN pipe, at most `maxBytes` of it; nothing when none is
    // queued (the host sees a timeout) or the drive is unplugged.
    std::optional<std::vector<uint8_t>> Read(int interface, int pipe, size_t maxBytes);
    // True while a message waits on an IN pipe: the answer to the leave command, or to a refused
    // enter command, belongs to the loader though it is no longer running.
    bool HasMessage(int interface, int pipe) const;

    // Outside the loader the drive's firmware owns the pipes; only the enter command belongs here.
    static bool IsEnterCommand(int interface, int pipe, std::span<const uint8_t> bytes);
    bool InLoader() const { return inLoader_; }

    // Set by the unplug knob: the host transport makes the drive disappear.
    bool Unplugged() const { return unplugged_; }
    // The drive is plugged in again: it starts its firmware (not the loader); the flash is kept.
    void Replug();

    Faults& faults() { return faults_; }

    std::span<const uint8_t> Flash() const { return flash_; }
    // Counts the changes the host made to the flash (stored blocks, prepared sectors), so that a
    // copy of it is written only when it changed.
    uint64_t FlashChanges() const { return flashChanges_; }
    std::string VersionText() const;
    // Writes the version text at its place (factory contents of a new drive).
    void StoreVersionText(std::string_view text);

    // The state file is the raw flash, byte for byte. Save replaces the file whole; Load accepts
    // only a file of the flash's size and leaves the flash as it was otherwise.
    bool SaveState(const std::filesystem::path& file) const;
    bool LoadState(const std::filesystem::path& file);

private:
    struct PendingWrite {
        uint32_t address;
        size_t size;
        bool fails;  // the fail knob picked this block: only half its data is taken, nothing stored
    };

    int Command(std::span<const uint8_t> bytes);
    int ShortCommand(uint8_t code, uint8_t arg);
    int BlockCommand(uint8_t code, uint32_t address, size_t size);
    int BlockData(std::span<const uint8_t> bytes);
    bool BlockFails();
    void QueueReply(uint8_t first);
    void CountStoredBlock();
    bool InFlash(uint32_t address, size_t size) const;

    std::vector<uint8_t> flash_;
    std::deque<std::vector<uint8_t>> replies_;
    std::deque<std::vector<uint8_t>> readBacks_;
    std::optional<PendingWrite> pending_;
    Faults faults_;
    bool inLoader_ = false;
    bool unplugged_ = false;
    int blockCommands_ = 0;
    int blocksStored_ = 0;
    uint64_t flashChanges_ = 0;
};

}  // namespace kestrin::sim
