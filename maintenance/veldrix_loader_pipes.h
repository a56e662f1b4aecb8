#pragma once
// The boot loader's pipes of one drive through VELDRIX: every transfer takes its pipe, moves the
// bytes once with the library's transfer timeout, and gives the pipe back.
#include <cstdint>

#include "maintenance/firmware_link.h"

namespace kestrin {

class VeldrixLoaderPipes final : public LoaderPipes {
public:
    explicit VeldrixLoaderPipes(int32_t deviceNumber) : deviceNumber_(deviceNumber) {}
    [[nodiscard]] int Write(LoaderPipe pipe, std::span<const uint8_t> bytes) override;
    [[nodiscard]] int Read(LoaderPipe pipe, std::span<uint8_t> buffer) override;

private:
    int32_t deviceNumber_;
};

}  // namespace kestrin
