#pragma once
// The boot loader in front of a drive's firmware. The loader's traffic goes to the boot loader: the
// exact enter command, everything while the loader runs, and a read that finds a loader answer
// waiting (the answer to the leave command outlives the loader). Everything else goes to the
// firmware behind it. USB string 3 is the version text of the flashed image.
#include <memory>

#include "sim/boot_loader.h"
#include "sim/firmware.h"

namespace drivesim {

class LoaderFirmware final : public Firmware {
public:
    LoaderFirmware(std::unique_ptr<Firmware> inner, kestrin::sim::BootLoader& loader);

    uint16_t VendorId() const override { return inner_->VendorId(); }
    uint16_t ProductId() const override { return inner_->ProductId(); }
    std::u16string String(uint8_t index) const override;
    std::vector<int> PipeCounts() const override { return inner_->PipeCounts(); }
    PipeAddress CommandPipe() const override { return inner_->CommandPipe(); }
    bool Write(PipeAddress pipe, const std::vector<uint8_t>& data) override { return Take(pipe, data).has_value(); }
    std::optional<std::vector<uint8_t>> Read(PipeAddress pipe, uint32_t maxLength) override;
    std::optional<std::vector<uint8_t>> Control(const veldrix::UsbSetup& setup,
                                                const std::vector<uint8_t>& data) override {
        return inner_->Control(setup, data);
    }
    uint16_t UsbStatus() const override { return inner_->UsbStatus(); }
    // A reset or a new plug-in starts the firmware, not the loader; the flash stays.
    void Reset() override;
    void ResetPipe(PipeAddress pipe) override { inner_->ResetPipe(pipe); }
    void Advance(double seconds) override { inner_->Advance(seconds); }
    double NextWakeup() const override { return inner_->NextWakeup(); }

    // The bytes of a write that the drive took: a block transfer of the loader may take fewer than
    // were sent. Nothing when the write is stalled.
    std::optional<uint32_t> Take(PipeAddress pipe, const std::vector<uint8_t>& data);

private:
    std::unique_ptr<Firmware> inner_;
    kestrin::sim::BootLoader& loader_;
};

}  // namespace drivesim
