/*
 * Maps each loader pipe to its interface and pipe number, and builds the loader's transactions on
 * `LoaderPipes`. A short command is a 4-byte write on the command pipe answered by a 4-byte read
 * on the reply pipe. A block transfer is a 6-byte header on the command pipe, then the data on the
 * data or read-back pipe, then 4 status bytes on the reply pipe. Each step runs only when the one
 * before moved its full size, so a `BlockTransfer` shows how far the exchange got.
 */
#include "maintenance/firmware_link.h"

#include <cassert>

namespace kestrin {
namespace {

// Counts as int so they compare directly with the pipe results, where -1 or a short count never
// equals a size.
int Size(std::span<const uint8_t> bytes) { return static_cast<int>(bytes.size()); }

}  // namespace

PipeAddress AddressOf(LoaderPipe pipe) {
    switch (pipe) {
        case LoaderPipe::kCommand: return {0, 2};
        case LoaderPipe::kReply: return {0, 0};
        case LoaderPipe::kData: return {1, 1};
        case LoaderPipe::kReadBack: return {1, 0};
    }
    // Only a value outside the four enumerators gets here; without asserts it yields {-1, -1}.
    assert(false && "unknown loader pipe");
    return {-1, -1};
}

bool PipeFirmwareLink::ShortCommand(uint8_t code, uint8_t arg, ShortReply& reply) {
    const std::array<uint8_t, 4> command{kLoaderCommandByte, code, arg, 0};
    if (pipes_.Write(LoaderPipe::kCommand, command) != Size(command)) return false;
    // A timeout (0 bytes) or a short reply fails; the reply's contents are judged by the caller.
    return pipes_.Read(LoaderPipe::kReply, reply) == Size(reply);
}

bool PipeFirmwareLink::SendBlockHeader(uint8_t code, uint32_t address, size_t size) {
    assert(size <= 0xFF && "a block's size travels in one byte");
    // The address goes big-endian in three bytes and its top byte is dropped: 0x012345 with 0x80
    // bytes gives 7F code 01 23 45 80.
    const std::array<uint8_t, 6> header{kLoaderCommandByte, code, static_cast<uint8_t>(address >> 16),
                                        static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                        static_cast<uint8_t>(size)};
    return pipes_.Write(LoaderPipe::kCommand, header) == Size(header);
}

// The 4 status bytes that end a block transfer; their value carries nothing the host uses.
bool PipeFirmwareLink::ReadStatus() {
    std::array<uint8_t, 4> status{};
    return pipes_.Read(LoaderPipe::kReply, status) == Size(status);
}

BlockTransfer PipeFirmwareLink::BlockWrite(uint32_t address, std::span<const uint8_t> data) {
    BlockTransfer transfer;
    // A header that does not go out leaves moved at -1.
    if (!SendBlockHeader(kLoaderBlockWrite, address, data.size())) return transfer;
    transfer.moved = pipes_.Write(LoaderPipe::kData, data);
    // A partial write keeps its byte count but reads no status, so statusRead stays false.
    if (transfer.moved == Size(data)) transfer.statusRead = ReadStatus();
    return transfer;
}

BlockTransfer PipeFirmwareLink::BlockRead(uint32_t address, std::span<uint8_t> data) {
    BlockTransfer transfer;
    if (!SendBlockHeader(kLoaderBlockRead, address, data.size())) return transfer;
    // Read-back data comes on its own pipe, while the status still comes on the reply pipe.
    transfer.moved = pipes_.Read(LoaderPipe::kReadBack, data);
    if (transfer.moved == Size(data)) transfer.statusRead = ReadStatus();
    return transfer;
}

}  // namespace kestrin
