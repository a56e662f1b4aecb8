#pragma once
// Test doubles of the firmware rewrite: pipes that lead to the boot loader model, a link that
// records (and may tamper with) what goes over it, and a capture of the posted lines.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/message_channel.h"
#include "maintenance/firmware_link.h"
#include "sim/boot_loader.h"

namespace kestrin::test_support {

// The loader's pipes wired straight to the model; an unplugged drive has no pipes to take.
class BootLoaderPipes final : public LoaderPipes {
public:
    explicit BootLoaderPipes(sim::BootLoader& loader) : loader_(loader) {}
    int Write(LoaderPipe pipe, std::span<const uint8_t> bytes) override;
    int Read(LoaderPipe pipe, std::span<uint8_t> buffer) override;

private:
    sim::BootLoader& loader_;
};

// Forwards to another link and records every transaction as text: "7F 04 08" for a short
// command, "W 001000 16" / "R 001000 16" for block transfers.
class RecordingLink final : public FirmwareLink {
public:
    explicit RecordingLink(FirmwareLink& inner) : inner_(inner) {}
    bool ShortCommand(uint8_t code, uint8_t arg, ShortReply& reply) override;
    BlockTransfer BlockWrite(uint32_t address, std::span<const uint8_t> data) override;
    BlockTransfer BlockRead(uint32_t address, std::span<uint8_t> data) override;

    // May change a short command's outcome after the inner link answered.
    std::function<bool(uint8_t code, uint8_t arg, ShortReply& reply, bool answered)> tamper;
    std::vector<std::string> calls;

private:
    FirmwareLink& inner_;
};

// Collects what is posted on `channel` while it lives, each line without its "\r\n".
class OutputCapture {
public:
    explicit OutputCapture(MessageChannel& channel);
    ~OutputCapture();
    std::vector<std::string> Lines();

private:
    MessageChannel& channel_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A folder of its own below the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    std::filesystem::path File(const char* name) const { return path_ / name; }
    // Writes `contents` as the file `name` and gives its path.
    std::filesystem::path Write(const char* name, const std::string& contents) const;

private:
    std::filesystem::path path_;
};

}  // namespace kestrin::test_support
