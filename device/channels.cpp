/*
 * Runs one command on several drives at once. Open claims a drive into the next slot, with its
 * command and reply pipes and two completions. Pass copies one frame to each open slot and
 * collects each reply, either transfer by transfer or, in the overlapped mode, by issuing them all
 * and waiting once. WriteCommand and ReadCommand build on Pass and store the replies into
 * DeviceData. Slots are used from 0 to count_, and Close keeps the highest counted slot open, so
 * the loops stop there.
 */
#include "device/channels.h"

#include <array>
#include <cstdio>

#include "base/clock.h"
#include "device/device_list.h"
#include "device/frame_codec.h"
#include "device/pipe_transfer.h"
#include "device/protocol.h"

namespace kestrin {
namespace {

// How long an overlapped pass waits for the replies (program clock).
constexpr double kWriteWaitMs = 100;
constexpr double kReadWaitMs = 10;

// The byte count of a finished transfer, 0 for one that failed; one still pending is withdrawn
// (a reply that did not come in time is not awaited).
int Finished(VELDRIX_COMPLETION* completion) {
    uint32_t moved = 0;
    // A result of 1 means the transfer finished; a pending or failed one counts as 0 bytes.
    const bool done = VELDRIX_GetCompletionResult(completion, &moved) == 1;
    VELDRIX_CancelCompletion(completion);
    return done ? static_cast<int>(moved) : 0;
}

}  // namespace

// One pass: the frame to every open channel, each reply (`replyBytes`) into its buffer. The time it
// took is posted as "<name>() : <seconds>".
void Channels::Pass(const char* name, const uint8_t* frame, int length, uint32_t replyBytes, double waitMs,
                    const PostLine& post) {
    const Clock& clock = session_.clock;
    const int64_t start = clock.Counter();
    // Each channel's frame holds 6 bytes, so a length of 9 sends 6 and a negative one sends none.
    const auto bytes = static_cast<uint32_t>(std::clamp(length, 0, 6));
    std::vector<VELDRIX_COMPLETION*> replies;
    for (int k = 0; k < count_; ++k) {
        Channel& c = channels_[static_cast<size_t>(k)];
        if (!c.open)
            continue;
        std::copy_n(frame, bytes, c.frame.begin());
        // Cleared first, so a channel whose transfer fails reports 0 for this pass rather than the
        // last pass's counts.
        c.written = c.lastCount = 0;
        if (overlapped_) {
            // Both transfers are only issued here; just the reply completion joins the wait, and
            // both results are read after it.
            VELDRIX_WritePipeAsync(c.command, c.frame.data(), bytes, c.sent);
            VELDRIX_ReadPipeAsync(c.reply, c.replyBuffer.data(), replyBytes, c.answered);
            replies.push_back(c.answered);
            continue;
        }
        // The reply is read only after a successful write; a negative count is kept as 0.
        c.written = TransferOut(c.command, c.frame.data(), bytes, &session_.abortWaits);
        if (c.written >= 0)
            c.lastCount = std::max(0, TransferIn(c.reply, c.replyBuffer.data(), replyBytes, &session_.abortWaits));
        c.written = std::max(0, c.written);
    }
    if (overlapped_ && !replies.empty()) {
        // The wait is divided by the clock's time scale: 100 ms at a scale of 2 waits 50.
        AwaitCompletions(replies.data(), static_cast<uint32_t>(replies.size()), waitMs / clock.TimeScale(), &session_.abortWaits);
        for (int k = 0; k < count_; ++k) {
            Channel& c = channels_[static_cast<size_t>(k)];
            if (!c.open)
                continue;
            c.written = Finished(c.sent);
            c.lastCount = Finished(c.answered);
        }
    }
    // Counter ticks over their frequency give seconds: 20000 ticks at 10000000 per second post
    // "WriteCommand() : 0.002000".
    const double seconds = static_cast<double>(clock.Counter() - start) / static_cast<double>(Clock::CounterFrequency());
    char text[64];
    std::snprintf(text, sizeof text, "%s() : %lf", name, seconds);
    post(text);
}

const Channels::Channel* Channels::FirstOpen() const {
    for (int k = 0; k < count_; ++k)
        if (channels_[static_cast<size_t>(k)].open)
            return &channels_[static_cast<size_t>(k)];
    return nullptr;
}

Channels::~Channels() { CloseAll(); }

void Channels::CloseAll() {
    for (Channel& c : channels_)
        if (c.open)
            Release(c);
    count_ = 0;
}

int Channels::Open(int deviceId) {
    // A new channel always takes slot count_, so a slot freed below the highest stays unused until
    // those above it close too.
    if (count_ >= kMaxChannels)
        return -1;
    DriveClaim drive(session_.devices, deviceId);
    if (!drive.Claimed())
        return -1;
    Channel& c = channels_[static_cast<size_t>(count_)];
    c.command = drive.Pipe(0, PipeRolesOf(session_.commandSet).command);
    c.reply = drive.Pipe(0, kReplyPipe);
    c.sent = VELDRIX_CreateCompletion();
    c.answered = VELDRIX_CreateCompletion();
    c.replyBuffer = {};
    c.lastCount = 0;
    // The number kept here is what Release gives back through ReleaseDeviceClaim.
    c.deviceNumber = drive.Keep();
    c.open = true;
    return count_++;
}

void Channels::Release(Channel& c) {
    VELDRIX_DestroyCompletion(c.sent);
    VELDRIX_DestroyCompletion(c.answered);
    VELDRIX_ClosePipe(c.command);
    VELDRIX_ClosePipe(c.reply);
    session_.devices.ReleaseDeviceClaim(c.deviceNumber);
    // The reset clears open, so Close, CloseAll and the passes skip the slot from now on.
    c = Channel{};
}

int Channels::Close(int channel) {
    if (channel < 0 || channel >= count_ || !channels_[static_cast<size_t>(channel)].open)
        return -1;
    Release(channels_[static_cast<size_t>(channel)]);
    // With 0, 1 and 2 open, closing 1 leaves count_ at 3; closing 2 afterwards drops it to 1.
    while (count_ > 0 && !channels_[static_cast<size_t>(count_ - 1)].open)
        --count_;
    return 0;
}

int Channels::WriteCommand(const uint8_t* frame, int length, bool monitor, DeviceData& data, const PostLine& post) {
    Pass("WriteCommand", frame, length, monitor ? 12 : 2, kWriteWaitMs, post);
    if (monitor) {
        // Each channel's values in turn: the last channel's remain.
        for (int k = 0; k < count_; ++k)
            if (channels_[static_cast<size_t>(k)].open)
                StoreFields(data, frames::ReplyFields(frames::Decoding::M12), channels_[static_cast<size_t>(k)].replyBuffer.data());
    }
    const Channel* first = FirstOpen();
    if (!first)
        return 0;
    // Statuses come from the first open channel only; with none open the result is 0 and data is
    // left as it was.
    StoreFields(data, frames::StatusFields(), first->replyBuffer.data());
    return first->lastCount;
}

int Channels::ReadCommand(const uint8_t* frame, int length, ChannelReply& firstReply, DeviceData& data,
                          const PostLine& post) {
    std::array<uint8_t, 6> readFrame{};
    std::copy_n(frame, std::clamp(length, 0, 6), readFrame.begin());
    // Bit 7 is set on a copy, so the caller's frame stays a write frame.
    readFrame[0] |= 0x80;
    Pass("ReadCommand", readFrame.data(), length, 12, kReadWaitMs, post);
    const Channel* first = FirstOpen();
    if (!first)
        return 0;
    StoreFields(data, frames::StatusFields(), first->replyBuffer.data());
    firstReply = first->replyBuffer;
    // Unlike WriteCommand, this returns the bytes written, not those read.
    return first->written;
}

}  // namespace kestrin
