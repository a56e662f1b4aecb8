#include "maintenance/veldrix_loader_pipes.h"

#include "veldrix/veldrix.h"

namespace kestrin {
namespace {

// One blocking transfer on the synchronous handle of `pipe`: the bytes moved (0 when the transfer
// failed or timed out), or -1 when the pipe cannot be taken.
template <typename Move>
int TransferOn(int32_t deviceNumber, LoaderPipe pipe, Move move) {
    const PipeAddress address = AddressOf(pipe);
    const VELDRIX_HANDLE handle = VELDRIX_OpenPipe(deviceNumber, static_cast<uint32_t>(address.interface),
                                                   static_cast<uint32_t>(address.pipe), 0);
    if (handle == VELDRIX_INVALID_HANDLE) return -1;
    uint32_t moved = 0;
    move(handle, moved);
    VELDRIX_ClosePipe(handle);
    return static_cast<int>(moved);
}

}  // namespace

int VeldrixLoaderPipes::Write(LoaderPipe pipe, std::span<const uint8_t> bytes) {
    return TransferOn(deviceNumber_, pipe, [bytes](VELDRIX_HANDLE handle, uint32_t& moved) {
        VELDRIX_WritePipe(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &moved, VELDRIX_DEFAULT_TIMEOUT);
    });
}

int VeldrixLoaderPipes::Read(LoaderPipe pipe, std::span<uint8_t> buffer) {
    return TransferOn(deviceNumber_, pipe, [buffer](VELDRIX_HANDLE handle, uint32_t& moved) {
        VELDRIX_ReadPipe(handle, buffer.data(), static_cast<uint32_t>(buffer.size()), &moved, VELDRIX_DEFAULT_TIMEOUT);
    });
}

}  // namespace kestrin
