/*
 * Serves one simulated drive's USB side. A control transfer goes either to the standard-request
 * handler here or to the firmware, and any IN reply is cut to the length the host asked for. The
 * standard handler builds device, configuration and string descriptors from what the firmware
 * declares. Bulk writes pass to the firmware once command-pipe frames are logged, and the boot
 * loader's flash then goes to its file if it changed. Reads apply the noReply and shortBytes fault
 * knobs. The firmware is always wrapped in a LoaderFirmware that shares loader_, so the flash and
 * the device ID survive a firmware swap.
 */
#include "sim/sim_drive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/basic_firmware.h"

namespace drivesim {

using veldrix::UsbSetup;

// spec_ and loader_ are declared before firmware_, so both exist when the firmware is built from
// them. The spec's ID is narrowed to 8 bits.
SimDrive::SimDrive(const DriveSpec& spec, std::function<void(uint8_t)> saveId, FrameLog* frameLog)
    : spec_(spec), deviceId_(static_cast<uint8_t>(spec.id)), saveId_(std::move(saveId)), frameLog_(frameLog),
      firmware_(std::make_unique<LoaderFirmware>(std::make_unique<BasicFirmware>(spec_, *this), loader_)) {
    // The factory flash holds the spec's version text until KeepFlashIn loads a saved flash over
    // it.
    loader_.StoreVersionText(spec_.version);
    loader_.faults() = spec_.loaderFaults;
}

void SimDrive::SetDeviceId(uint8_t id) {
    deviceId_ = id;
    // saveId_ may be empty when no state file is kept.
    if (saveId_)
        saveId_(id);
}

bool SimDrive::Answers(const UsbSetup& setup) const {
    if (!spec_.faults.noIdentity)
        return true;
    // Bits 5-6 of bmRequestType hold the request type, so class requests count as vendor here too.
    const bool vendor = (setup.requestType & 0x60) != veldrix::kUsbTypeStandard;
    const bool idRequest = vendor && setup.request == veldrix::kDeviceIdRequest;
    const bool stringRequest = !vendor && setup.IsIn() && setup.request == veldrix::kUsbRequestGetDescriptor &&
                               static_cast<uint8_t>(setup.value >> 8) == veldrix::kUsbDescriptorString;
    // With noIdentity set, only the vendor ID request and string descriptor reads go unanswered,
    // string index 0 included.
    return !idRequest && !stringRequest;
}

std::optional<std::vector<uint8_t>> SimDrive::Control(const UsbSetup& setup, const std::vector<uint8_t>& data) {
    auto reply = (setup.requestType & 0x60) == veldrix::kUsbTypeStandard ? StandardRequest(setup)
                                                                          : firmware_->Control(setup, data);
    // A host reading 9 bytes of the configuration descriptor gets the header alone, whose total
    // length tells it how much to ask for next.
    if (reply && reply->size() > setup.length)
        reply->resize(setup.length);
    return reply;
}

std::optional<std::vector<uint8_t>> SimDrive::StandardRequest(const UsbSetup& setup) {
    // The exact match limits GET_STATUS to the device recipient; the two status bytes go out low
    // byte first.
    if (setup.requestType == (veldrix::kUsbDirIn | veldrix::kUsbTypeStandard) &&
        setup.request == veldrix::kUsbRequestGetStatus) {
        const uint16_t status = firmware_->UsbStatus();
        return std::vector<uint8_t>{static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8)};
    }
    if (!setup.IsIn() || setup.request != veldrix::kUsbRequestGetDescriptor)
        return std::nullopt;
    const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    const uint8_t index = static_cast<uint8_t>(setup.value);
    if (type == veldrix::kUsbDescriptorDevice)
        return DeviceDescriptor();
    if (type == veldrix::kUsbDescriptorConfiguration)
        return ConfigurationDescriptor();
    if (type != veldrix::kUsbDescriptorString)
        return std::nullopt;
    // The language list holds the single ID 0x0409.
    if (index == 0)
        return std::vector<uint8_t>{4, veldrix::kUsbDescriptorString, 0x09, 0x04};  // English (US)
    const std::u16string text = firmware_->String(index);
    // A string the firmware does not have stalls instead of returning an empty descriptor.
    if (text.empty())
        return std::nullopt;
    return veldrix::StringDescriptor(text);
}

std::vector<uint8_t> SimDrive::DeviceDescriptor() const {
    const uint16_t vid = firmware_->VendorId();
    const uint16_t pid = firmware_->ProductId();
    // Device descriptor: USB 2.0, vendor class, 64-byte endpoint 0, device release 1.00, strings 1
    // and 2, no serial string, one configuration.
    return {18, veldrix::kUsbDescriptorDevice, 0x00, 0x02, 0xFF, 0x00, 0x00, 64,
            static_cast<uint8_t>(vid), static_cast<uint8_t>(vid >> 8), static_cast<uint8_t>(pid),
            static_cast<uint8_t>(pid >> 8), 0x00, 0x01, 1, 2, 0, 1};
}

// Vendor-class interfaces with one bulk endpoint per pipe; the command pipe and (1,1) are OUT.
std::vector<uint8_t> SimDrive::ConfigurationDescriptor() const {
    const auto counts = firmware_->PipeCounts();
    // Bytes 2-3 (total length) are filled in at the end; 0x80 and 50 mean bus powered, 100 mA.
    std::vector<uint8_t> d{9, veldrix::kUsbDescriptorConfiguration, 0, 0, static_cast<uint8_t>(counts.size()), 1, 0,
                           0x80, 50};
    // Endpoint numbers run on across interfaces: counts {1,2} give endpoint 1 to interface 0 and
    // endpoints 2 and 3 to interface 1, 48 bytes in all.
    uint8_t endpoint = 1;
    for (size_t i = 0; i < counts.size(); ++i) {
        d.insert(d.end(), {9, 4, static_cast<uint8_t>(i), 0, static_cast<uint8_t>(counts[i]), 0xFF, 0, 0, 0});
        for (int p = 0; p < counts[i]; ++p) {
            const PipeAddress pipe{static_cast<uint8_t>(i), static_cast<uint8_t>(p)};
            const bool out = pipe == firmware_->CommandPipe() || pipe == BasicFirmware::kBulkOut;
            // Each endpoint is bulk with 64-byte packets, and IN endpoints get bit 7 set.
            d.insert(d.end(), {7, 5, static_cast<uint8_t>(endpoint++ | (out ? 0 : 0x80)), 2, 64, 0, 0});
        }
    }
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

bool SimDrive::HasPipe(PipeAddress pipe) const {
    const auto counts = firmware_->PipeCounts();
    return pipe.iface < counts.size() && pipe.pipe < counts[pipe.iface];
}

bool SimDrive::CountTransfer() {
    const int limit = spec_.faults.removeAfter;
    // A negative limit never removes the drive. With limit 2 the calls return true, true, then
    // false from then on.
    return limit < 0 || transfers_++ < limit;
}

std::optional<uint32_t> SimDrive::Write(PipeAddress pipe, const std::vector<uint8_t>& data) {
    // The frame is logged before the firmware sees it, so frames it stalls on appear in the log
    // too.
    if (frameLog_ && pipe == firmware_->CommandPipe())
        frameLog_->Log(deviceId_, data);
    const auto taken = firmware_->Take(pipe, data);
    // While the loader is active and the drive still plugged, flash writes are not saved one by
    // one.
    if (!loader_.InLoader() || loader_.Unplugged())
        SaveFlash();
    return taken;
}

std::string SimDrive::KeepFlashIn(const std::filesystem::path& file) {
    flashFile_ = file;
    std::error_code error;
    // An error checking the file counts as no file; flashFile_ is already set, so the first change
    // creates it.
    if (!std::filesystem::exists(file, error))
        return {};  // a new drive: factory contents until the first rewrite
    if (!loader_.LoadState(file))
        return "cannot use " + file.string() + ": not a flash of " + std::to_string(loader_.Flash().size()) + " bytes";
    // The loaded flash counts as saved, so it is not written back until it changes.
    savedFlashChanges_ = loader_.FlashChanges();
    return {};
}

void SimDrive::SaveFlash() {
    // Nothing is written without a state file or when the loader's change count matches the last
    // save.
    if (flashFile_.empty() || loader_.FlashChanges() == savedFlashChanges_)
        return;
    if (!loader_.SaveState(flashFile_)) {
        std::fprintf(stderr, "veldrix-sim: cannot write %s\n", flashFile_.c_str());
        // The count is left as it was, so the next call tries again.
        return;
    }
    savedFlashChanges_ = loader_.FlashChanges();
}

std::optional<std::vector<uint8_t>> SimDrive::Read(PipeAddress pipe, uint32_t maxLength) {
    if (spec_.faults.noReply)
        return std::nullopt;
    // shortBytes caps reads on interface 1 only.
    if (spec_.faults.shortBytes != 0 && pipe.iface == 1)
        maxLength = std::min(maxLength, spec_.faults.shortBytes);
    return firmware_->Read(pipe, maxLength);
}

std::string FrameLog::Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "w");
    return file_ ? std::string() : "cannot write the frame log " + path + ": " + std::strerror(errno);
}

FrameLog::~FrameLog() {
    if (file_)
        std::fclose(file_);
}

std::string FrameLog::FormatLine(int deviceId, const std::vector<uint8_t>& frame) {
    std::string line = std::to_string(deviceId);
    char hex[4];
    for (uint8_t byte : frame) {
        // hex holds a space, two digits and the terminator; device 3 with frame {0x0A, 0xFF} gives
        // "3 0A FF".
        std::snprintf(hex, sizeof hex, " %02X", byte);
        line += hex;
    }
    return line;
}

void FrameLog::Log(int deviceId, const std::vector<uint8_t>& frame) {
    // Logging does nothing until Open has succeeded.
    if (!file_)
        return;
    std::fprintf(file_, "%s\n", FormatLine(deviceId, frame).c_str());
    // Each line is flushed so the log is complete even if the process stops abruptly.
    std::fflush(file_);
}

}  // namespace drivesim
