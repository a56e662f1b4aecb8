#pragma once
// Channels: one command to several drives. Drives are claimed from open_mot_mul to close_mot_mul;
// WriteCommand and ReadCommand send one frame to each of them in one pass, one by one or, in the
// overlapped mode, all together. The application context owns the one table; it runs on the
// interpreter thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "device/device_data.h"
#include "device/drive_session.h"
#include "veldrix/veldrix.h"

namespace kestrin {

inline constexpr int kMaxChannels = 15;
using ChannelReply = std::array<uint8_t, 12>;

class Channels {
public:
    // Receives the pass time line "<name>() : <seconds>".
    using PostLine = std::function<void(std::string_view)>;

    explicit Channels(DriveSession& session) : session_(session) {}
    // Gives every channel's drive back.
    ~Channels();
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;

    // Claims the drive for a new channel (pipe roles of the command set in force): its number 0 to
    // 14; -1 when 15 channels are in use or the drive cannot be claimed.
    [[nodiscard]] int Open(int deviceId);
    // Gives channel k's drive back: 0; -1 when k is no open channel. The highest channels that are
    // closed stop counting, so closing in the reverse order of opening frees every number.
    [[nodiscard]] int Close(int channel);
    // Gives every open channel's drive back.
    void CloseAll();
    // True while any channel is open.
    bool AnyOpen() const { return FirstOpen() != nullptr; }
    // The overlapped mode: 1 issues the channel transfers together and waits for all, 0 one by one.
    void SetOverlappedMode(int mode) { overlapped_ = mode; }
    int OverlappedMode() const { return overlapped_; }

    // Sends a write frame to every open channel and reads each reply (12 bytes when `monitor`, else
    // 2), posts "WriteCommand() : <seconds>", stores each monitor reply's position, velocity and
    // current and the first channel's statuses into `data`. The first channel's reply byte count.
    int WriteCommand(const uint8_t* frame, int length, bool monitor, DeviceData& data, const PostLine& post);
    // As WriteCommand for a read frame (bit 7 set): 12-byte replies, "ReadCommand() : <seconds>"; the
    // first channel's reply goes to `firstReply`. The number of bytes written to the first channel.
    int ReadCommand(const uint8_t* frame, int length, ChannelReply& firstReply, DeviceData& data, const PostLine& post);

private:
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

    void Pass(const char* name, const uint8_t* frame, int length, uint32_t replyBytes, double waitMs, const PostLine& post);
    const Channel* FirstOpen() const;
    // Destroys the channel's completions, closes its pipes and gives its drive back.
    void Release(Channel& c);

    DriveSession& session_;
    std::array<Channel, kMaxChannels> channels_;
    int count_ = 0;  // channels in use from 0; the highest of them is open
    std::atomic<int> overlapped_{0};
};

}  // namespace kestrin
