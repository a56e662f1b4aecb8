// Channels: drives claimed from open_mot_mul to close_mot_mul, to which WriteCommand and ReadCommand
// send one frame each in one pass.
#include <array>
#include <cstdio>

#include "app/clock.h"
#include "device/device_list.h"
#include "device/frame_codec.h"
#include "device/pipe_transfer.h"
#include "device/protocol.h"
#include "interpreter/interpreter.h"

namespace kestrin {
namespace {

// How long an overlapped pass waits for the replies (program clock).
constexpr double kWriteWaitMs = 100;
constexpr double kReadWaitMs = 10;

struct Channel {
    bool open = false;
    int32_t deviceNumber = -1;
    VELDRIX_HANDLE command = VELDRIX_INVALID_HANDLE;
    VELDRIX_HANDLE reply = VELDRIX_INVALID_HANDLE;
    VELDRIX_COMPLETION* sent = nullptr;
    VELDRIX_COMPLETION* answered = nullptr;
    std::array<uint8_t, 6> frame{};
    ChannelReply replyBuffer{};
    int written = 0;    // bytes of the last frame written
    int lastCount = 0;  // bytes of the last reply read
};

struct ChannelTable {
    std::array<Channel, kMaxChannels> channels;
    int count = 0;  // channels in use from 0; the highest of them is open
    std::atomic<int> overlapped{0};
};

ChannelTable& Table() {
    static ChannelTable table;
    return table;
}

// The byte count of a finished transfer, 0 for one that failed; one still pending is withdrawn
// (a reply that did not come in time is not awaited).
int Finished(VELDRIX_COMPLETION* completion) {
    uint32_t moved = 0;
    const bool done = VELDRIX_GetCompletionResult(completion, &moved) == 1;
    VELDRIX_CancelCompletion(completion);
    return done ? static_cast<int>(moved) : 0;
}

// One pass: the frame to every open channel, each reply (`replyBytes`) into its buffer. The time it
// took is posted as "<name>() : <seconds>".
void Pass(Interpreter& in, const char* name, const uint8_t* frame, int length, uint32_t replyBytes, double waitMs) {
    ChannelTable& t = Table();
    const Clock& clock = Clock::Instance();
    const int64_t start = clock.Counter();
    const auto bytes = static_cast<uint32_t>(std::clamp(length, 0, 6));
    std::vector<VELDRIX_COMPLETION*> replies;
    for (int k = 0; k < t.count; ++k) {
        Channel& c = t.channels[static_cast<size_t>(k)];
        if (!c.open)
            continue;
        std::copy_n(frame, bytes, c.frame.begin());
        c.written = c.lastCount = 0;
        if (t.overlapped) {
            VELDRIX_WritePipeAsync(c.command, c.frame.data(), bytes, c.sent);
            VELDRIX_ReadPipeAsync(c.reply, c.replyBuffer.data(), replyBytes, c.answered);
            replies.push_back(c.answered);
            continue;
        }
        c.written = TransferOut(c.command, c.frame.data(), bytes, &in.abortWaits);
        if (c.written >= 0)
            c.lastCount = std::max(0, TransferIn(c.reply, c.replyBuffer.data(), replyBytes, &in.abortWaits));
        c.written = std::max(0, c.written);
    }
    if (t.overlapped && !replies.empty()) {
        AwaitCompletions(replies.data(), static_cast<uint32_t>(replies.size()), waitMs / clock.TimeScale(), &in.abortWaits);
        for (int k = 0; k < t.count; ++k) {
            Channel& c = t.channels[static_cast<size_t>(k)];
            if (!c.open)
                continue;
            c.written = Finished(c.sent);
            c.lastCount = Finished(c.answered);
        }
    }
    const double seconds = static_cast<double>(clock.Counter() - start) / static_cast<double>(Clock::CounterFrequency());
    char text[64];
    std::snprintf(text, sizeof text, "%s() : %lf", name, seconds);
    in.Post(text);
}

Channel* FirstOpen() {
    ChannelTable& t = Table();
    for (int k = 0; k < t.count; ++k)
        if (t.channels[static_cast<size_t>(k)].open)
            return &t.channels[static_cast<size_t>(k)];
    return nullptr;
}

}  // namespace

int OpenChannel(Interpreter& in, int deviceId) {
    ChannelTable& t = Table();
    if (t.count >= kMaxChannels)
        return -1;
    DriveClaim drive(deviceId);
    if (!drive.Claimed())
        return -1;
    Channel& c = t.channels[static_cast<size_t>(t.count)];
    c.command = drive.Pipe(0, PipeRolesOf(in.commandSet).command);
    c.reply = drive.Pipe(0, kReplyPipe);
    c.sent = VELDRIX_CreateCompletion();
    c.answered = VELDRIX_CreateCompletion();
    c.replyBuffer = {};
    c.lastCount = 0;
    c.deviceNumber = drive.Keep();
    c.open = true;
    return t.count++;
}

int CloseChannel(int channel) {
    ChannelTable& t = Table();
    if (channel < 0 || channel >= t.count || !t.channels[static_cast<size_t>(channel)].open)
        return -1;
    Channel& c = t.channels[static_cast<size_t>(channel)];
    VELDRIX_DestroyCompletion(c.sent);
    VELDRIX_DestroyCompletion(c.answered);
    VELDRIX_ClosePipe(c.command);
    VELDRIX_ClosePipe(c.reply);
    DeviceList::Instance().ReleaseDeviceClaim(c.deviceNumber);
    c = Channel{};
    while (t.count > 0 && !t.channels[static_cast<size_t>(t.count - 1)].open)
        --t.count;
    return 0;
}

bool ChannelsOpen() { return FirstOpen() != nullptr; }

void SetOverlappedMode(int mode) { Table().overlapped = mode; }
int OverlappedMode() { return Table().overlapped; }

int WriteCommand(Interpreter& in, const uint8_t* frame, int length, bool monitor) {
    Pass(in, "WriteCommand", frame, length, monitor ? 12 : 2, kWriteWaitMs);
    ChannelTable& t = Table();
    if (monitor) {
        // Each channel's values in turn: the last channel's remain.
        for (int k = 0; k < t.count; ++k)
            if (t.channels[static_cast<size_t>(k)].open)
                StoreFields(in.Device(), frames::ReplyFields(frames::Decoding::M12), t.channels[static_cast<size_t>(k)].replyBuffer.data());
    }
    const Channel* first = FirstOpen();
    if (!first)
        return 0;
    StoreFields(in.Device(), frames::StatusFields(), first->replyBuffer.data());
    return first->lastCount;
}

int ReadCommand(Interpreter& in, const uint8_t* frame, int length, ChannelReply& firstReply) {
    std::array<uint8_t, 6> readFrame{};
    std::copy_n(frame, std::clamp(length, 0, 6), readFrame.begin());
    readFrame[0] |= 0x80;
    Pass(in, "ReadCommand", readFrame.data(), length, 12, kReadWaitMs);
    const Channel* first = FirstOpen();
    if (!first)
        return 0;
    StoreFields(in.Device(), frames::StatusFields(), first->replyBuffer.data());
    firstReply = first->replyBuffer;
    return first->written;
}

}  // namespace kestrin
