#pragma once
// How the firmware rewrite reaches a drive's boot loader. `FirmwareLink` is the transaction level
// the rewrite speaks (short command, block write, block read); `PipeFirmwareLink` builds it on the
// four pipes of the drive, which a `LoaderPipes` binding moves bytes on (VELDRIX in the program).
#include <array>
#include <cstdint>
#include <span>

namespace kestrin {

// The first byte of every boot-loader command.
inline constexpr uint8_t kLoaderCommandByte = 0x7F;

// Short command codes (second byte).
inline constexpr uint8_t kLoaderEnter = 0x00;
inline constexpr uint8_t kLoaderLeave = 0x01;
inline constexpr uint8_t kLoaderPrepareSector = 0x04;
// Block command codes (second byte of the 6-byte header).
inline constexpr uint8_t kLoaderBlockWrite = 0x02;
inline constexpr uint8_t kLoaderBlockRead = 0x03;

using ShortReply = std::array<uint8_t, 4>;

// What one block transfer did.
struct BlockTransfer {
    int moved = -1;           // data bytes that went through; -1 when the command did not go out
    bool statusRead = false;  // the 4 status bytes followed the data
};

class FirmwareLink {
public:
    virtual ~FirmwareLink() = default;
    // Sends 0x7F, code, arg, 0 and reads the 4-byte reply. False when either transfer fails.
    [[nodiscard]] virtual bool ShortCommand(uint8_t code, uint8_t arg, ShortReply& reply) = 0;
    // Sends the block-write header for `data.size()` bytes at `address`, then the data, then reads
    // the status.
    [[nodiscard]] virtual BlockTransfer BlockWrite(uint32_t address, std::span<const uint8_t> data) = 0;
    // Sends the block-read header for `data.size()` bytes at `address`, reads them, then the status.
    [[nodiscard]] virtual BlockTransfer BlockRead(uint32_t address, std::span<uint8_t> data) = 0;
};

// The drive's pipes the boot loader uses.
enum class LoaderPipe {
    kCommand,   // interface 0, pipe 2, to the drive
    kReply,     // interface 0, pipe 0, from the drive: replies and status
    kData,      // interface 1, pipe 1, to the drive: block data
    kReadBack,  // interface 1, pipe 0, from the drive: read-back data
};

struct PipeAddress {
    int interface;
    int pipe;
};

PipeAddress AddressOf(LoaderPipe pipe);

// Byte transport on the loader's pipes. Each call takes the pipe, transfers once (bounded by a
// timeout, never hanging on a silent drive) and gives the pipe back.
class LoaderPipes {
public:
    virtual ~LoaderPipes() = default;
    // Bytes that went to the drive, or -1 when the pipe cannot be taken (drive gone).
    [[nodiscard]] virtual int Write(LoaderPipe pipe, std::span<const uint8_t> bytes) = 0;
    // Bytes received into `buffer` (0 on a timeout), or -1 when the pipe cannot be taken.
    [[nodiscard]] virtual int Read(LoaderPipe pipe, std::span<uint8_t> buffer) = 0;
};

class PipeFirmwareLink final : public FirmwareLink {
public:
    explicit PipeFirmwareLink(LoaderPipes& pipes) : pipes_(pipes) {}
    [[nodiscard]] bool ShortCommand(uint8_t code, uint8_t arg, ShortReply& reply) override;
    [[nodiscard]] BlockTransfer BlockWrite(uint32_t address, std::span<const uint8_t> data) override;
    [[nodiscard]] BlockTransfer BlockRead(uint32_t address, std::span<uint8_t> data) override;

private:
    [[nodiscard]] bool SendBlockHeader(uint8_t code, uint32_t address, size_t size);
    [[nodiscard]] bool ReadStatus();

    LoaderPipes& pipes_;
};

}  // namespace kestrin
