#pragma once
// The firmware of a drive that only carries bytes: every frame written to the command pipe is
// answered on the reply pipe (0,1) with 12 bytes (command status 0, system status 0, the frame's
// first ten bytes, zeros after); the status pipe gives a 4-byte status word of zeros; bytes written
// to the bulk-out pipe (1,1) are read back from the bulk-in pipe (1,0); any other pipe reads back
// its own writes. The device-ID vendor request reads and writes the drive memory's ID.
#include <deque>
#include <map>

#include "sim/drive_spec.h"
#include "sim/firmware.h"

namespace drivesim {

class BasicFirmware : public Firmware {
public:
    BasicFirmware(const DriveSpec& spec, DriveMemory& memory);

    uint16_t VendorId() const override { return spec_.vendorId; }
    uint16_t ProductId() const override { return spec_.productId; }
    std::u16string String(uint8_t index) const override;
    std::vector<int> PipeCounts() const override { return spec_.pipes; }
    PipeAddress CommandPipe() const override { return commandPipe_; }
    bool Write(PipeAddress pipe, const std::vector<uint8_t>& data) override;
    std::optional<std::vector<uint8_t>> Read(PipeAddress pipe, uint32_t maxLength) override;
    std::optional<std::vector<uint8_t>> Control(const veldrix::UsbSetup& setup,
                                                const std::vector<uint8_t>& data) override;
    void Reset() override;

    static constexpr PipeAddress kReplyPipe{0, 1};
    static constexpr PipeAddress kBulkIn{1, 0};
    static constexpr PipeAddress kBulkOut{1, 1};
    static constexpr size_t kReplyLength = 12;

protected:
    // The pipe from which the host reads the status word (0,0; 0,2 in command set QVI).
    PipeAddress StatusPipe() const { return statusPipe_; }
    DriveMemory& Memory() { return memory_; }

private:
    static uint16_t Key(PipeAddress p) { return static_cast<uint16_t>(p.iface << 8 | p.pipe); }

    const DriveSpec spec_;
    DriveMemory& memory_;
    PipeAddress commandPipe_;
    PipeAddress statusPipe_;
    // Whole messages waiting to be read, per pipe (replies, loopback)
    std::map<uint16_t, std::deque<std::vector<uint8_t>>> messages_;
    // The bulk byte stream from (1,1) to (1,0).
    std::deque<uint8_t> bulk_;
};

}  // namespace drivesim
