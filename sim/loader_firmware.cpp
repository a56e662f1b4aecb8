/*
 * Puts a boot loader in front of another firmware. Writes go to the loader while it runs or when
 * they are its exact enter command; reads go to it while it runs or while it holds a message for
 * that pipe. Everything else goes to the inner firmware, except string 3, which is the loader's
 * version text.
 */
#include "sim/loader_firmware.h"

namespace drivesim {

LoaderFirmware::LoaderFirmware(std::unique_ptr<Firmware> inner, kestrin::sim::BootLoader& loader)
    : inner_(std::move(inner)), loader_(loader) {}

std::u16string LoaderFirmware::String(uint8_t index) const {
    return index == 3 ? Utf16FromUtf8(loader_.VersionText()) : inner_->String(index);
}

std::optional<uint32_t> LoaderFirmware::Take(PipeAddress pipe, const std::vector<uint8_t>& data) {
    if (!loader_.InLoader() && !kestrin::sim::BootLoader::IsEnterCommand(pipe.iface, pipe.pipe, data))
        return inner_->Write(pipe, data) ? std::optional<uint32_t>(static_cast<uint32_t>(data.size())) : std::nullopt;
    // A negative count from the loader stalls the write. Otherwise the count may be smaller than
    // data.size() when a block transfer takes only part of it.
    const int taken = loader_.Write(pipe.iface, pipe.pipe, data);
    return taken < 0 ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(taken));
}

std::optional<std::vector<uint8_t>> LoaderFirmware::Read(PipeAddress pipe, uint32_t maxLength) {
    if (loader_.InLoader() || loader_.HasMessage(pipe.iface, pipe.pipe))
        return loader_.Read(pipe.iface, pipe.pipe, maxLength);
    return inner_->Read(pipe, maxLength);
}

void LoaderFirmware::Reset() {
    inner_->Reset();
    loader_.Replug();
}

}  // namespace drivesim
