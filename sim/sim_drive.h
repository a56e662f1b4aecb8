#pragma once
// One simulated drive as the host sees it over USB, independent of the socket that carries it:
// the standard requests (descriptors, strings, status) answered from the firmware's declarations,
// the fault knobs, the frame log, and the drive memory (device ID, and the flash of the boot loader
// that sits in front of the firmware) that outlives the firmware.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sim/boot_loader.h"
#include "sim/drive_spec.h"
#include "sim/firmware.h"
#include "sim/loader_firmware.h"

namespace drivesim {

class FrameLog;

class SimDrive : public DriveMemory {
public:
    // `saveId` is told every new device ID (for --state); `frameLog` may be null.
    SimDrive(const DriveSpec& spec, std::function<void(uint8_t)> saveId, FrameLog* frameLog);
    SimDrive(const SimDrive&) = delete;  // the firmware refers to this drive's memory
    SimDrive& operator=(const SimDrive&) = delete;
    ~SimDrive() override { SaveFlash(); }

    const std::string& Name() const { return spec_.name; }
    const DriveSpec& Spec() const { return spec_; }
    Firmware& CurrentFirmware() { return *firmware_; }
    // Swaps the firmware (a command-set firmware); the drive memory and the boot loader in front
    // of the firmware stay.
    void SetFirmware(std::unique_ptr<Firmware> firmware) {
        firmware_ = std::make_unique<LoaderFirmware>(std::move(firmware), loader_);
    }

    // The boot loader with the drive's flash (factory contents: the version text of the SPEC).
    kestrin::sim::BootLoader& Loader() { return loader_; }
    // The drive unplugged itself (the loader's unplug knob): the server removes its socket.
    bool Unplugged() const { return loader_.Unplugged(); }
    // --state: the flash is kept in `file`, raw, and taken from it now when it exists. Empty on
    // success, else why the file cannot be used.
    std::string KeepFlashIn(const std::filesystem::path& file);
    // Writes the flash to its file when it changed since it was last written.
    void SaveFlash();

    uint8_t DeviceId() const override { return deviceId_; }
    void SetDeviceId(uint8_t id) override;

    FaultSettings& Faults() { return spec_.faults; }

    // False for a control request the drive leaves unanswered (the noident fault): the host's
    // request then times out.
    bool Answers(const veldrix::UsbSetup& setup) const;
    // A control transfer on endpoint 0: the IN data, an empty vector for OUT, nothing for a stall.
    std::optional<std::vector<uint8_t>> Control(const veldrix::UsbSetup& setup, const std::vector<uint8_t>& data);
    bool HasPipe(PipeAddress pipe) const;
    // Counts one transfer; false when the remove fault says the drive leaves now.
    bool CountTransfer();
    // A write to a pipe (logged when it is the command pipe): the bytes taken, nothing for a stall.
    // The flash is saved once the boot loader is left (or the drive unplugged itself).
    std::optional<uint32_t> Write(PipeAddress pipe, const std::vector<uint8_t>& data);
    // A read of a pipe, nothing while no data is ready or the drive does not reply.
    std::optional<std::vector<uint8_t>> Read(PipeAddress pipe, uint32_t maxLength);
    void Reset() { firmware_->Reset(); }

private:
    std::vector<uint8_t> DeviceDescriptor() const;
    std::vector<uint8_t> ConfigurationDescriptor() const;
    std::optional<std::vector<uint8_t>> StandardRequest(const veldrix::UsbSetup& setup);

    DriveSpec spec_;
    uint8_t deviceId_;
    std::function<void(uint8_t)> saveId_;
    FrameLog* frameLog_;
    kestrin::sim::BootLoader loader_;
    std::filesystem::path flashFile_;
    uint64_t savedFlashChanges_ = 0;
    std::unique_ptr<LoaderFirmware> firmware_;
    long transfers_ = 0;
};

// --frame-log FILE: one line per command frame, "<device ID> <bytes as upper-case hex pairs>".
class FrameLog {
public:
    // Empty on success, else why the file cannot be written.
    std::string Open(const std::string& path);
    void Log(int deviceId, const std::vector<uint8_t>& frame);
    ~FrameLog();

    static std::string FormatLine(int deviceId, const std::vector<uint8_t>& frame);

private:
    std::FILE* file_ = nullptr;
};

}  // namespace drivesim
