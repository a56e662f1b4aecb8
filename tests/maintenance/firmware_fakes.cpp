/*
 * Implements the test doubles: pipes that hand bytes straight to the boot loader model, a link
 * that logs each transaction as text before forwarding it, a capture fed by the message channel,
 * and a temporary folder per test. In the tests they stack as loader, pipes, pipe link, recorder
 * and any outer wrapper, each holding a reference to the layer beneath, so lower layers must
 * outlive upper ones.
 */
#include "tests/maintenance/firmware_fakes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "base/message_channel.h"

namespace kestrin::test_support {
namespace {

// For example 'W', 0x1000, 16 gives "W 001000 16".
std::string BlockCall(char kind, uint32_t address, size_t size) {
    char text[32];
    std::snprintf(text, sizeof text, "%c %06X %zu", kind, address, size);
    return text;
}

}  // namespace

int BootLoaderPipes::Write(LoaderPipe pipe, std::span<const uint8_t> bytes) {
    const PipeAddress address = AddressOf(pipe);
    return loader_.Write(address.interface, address.pipe, bytes);
}

// An unplugged drive gives -1, an empty read 0, otherwise the message length; the model is asked
// for at most buffer.size() bytes.
int BootLoaderPipes::Read(LoaderPipe pipe, std::span<uint8_t> buffer) {
    if (loader_.Unplugged()) return -1;
    const PipeAddress address = AddressOf(pipe);
    const auto message = loader_.Read(address.interface, address.pipe, buffer.size());
    if (!message) return 0;
    std::copy(message->begin(), message->end(), buffer.begin());
    return static_cast<int>(message->size());
}

bool RecordingLink::ShortCommand(uint8_t code, uint8_t arg, ShortReply& reply) {
    char text[16];
    std::snprintf(text, sizeof text, "7F %02X %02X", code, arg);
    calls.push_back(text);
    const bool answered = inner_.ShortCommand(code, arg, reply);
    // The call is logged before forwarding, so it shows even if the inner link fails; tamper runs
    // after the inner answer and may change both reply and result.
    return tamper ? tamper(code, arg, reply, answered) : answered;
}

BlockTransfer RecordingLink::BlockWrite(uint32_t address, std::span<const uint8_t> data) {
    calls.push_back(BlockCall('W', address, data.size()));
    return inner_.BlockWrite(address, data);
}

BlockTransfer RecordingLink::BlockRead(uint32_t address, std::span<uint8_t> data) {
    calls.push_back(BlockCall('R', address, data.size()));
    return inner_.BlockRead(address, data);
}

OutputCapture::OutputCapture(MessageChannel& channel) : channel_(channel) {
    channel_.Start();
    // Batches may be delivered on another thread, hence the mutex; the last two characters of each
    // line, its CR LF, are dropped.
    channel_.Attach([this](const std::deque<std::string>& batch) {
        std::lock_guard lock(mutex_);
        for (const std::string& line : batch) lines_.push_back(line.substr(0, line.size() - 2));
    });
}

// Flushing first delivers pending batches while this object lives; the empty handler then keeps
// the channel from calling into a destroyed capture.
OutputCapture::~OutputCapture() {
    channel_.Flush();
    channel_.Attach([](const std::deque<std::string>&) {});
}

std::vector<std::string> OutputCapture::Lines() {
    channel_.Flush();
    std::lock_guard lock(mutex_);
    return lines_;
}

TempFolder::TempFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("kestrin-maintenance-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::Write(const char* name, const std::string& contents) const {
    const std::filesystem::path file = File(name);
    // Binary mode keeps "\r\n" as given; the temporary stream closes at the end of the statement,
    // so the file is complete when its path is returned.
    std::ofstream(file, std::ios::binary) << contents;
    return file;
}

}  // namespace kestrin::test_support
