#pragma once
// The firmware rewrite of one drive from an S-record file: the file is checked whole, the drive's
// boot loader is entered and its sectors prepared, every block is written and read back, and the
// result is posted on the message channel.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "maintenance/firmware_link.h"

namespace kestrin {

class Clock;
class MessageChannel;

struct FirmwareProgress {
    int percent = 0;    // 0 to 100
    int bytesDone = 0;  // data bytes of the records taken so far
    std::string text;   // what the progress window shows
};

struct FirmwareRewriteOptions {
    // The rewrite is refused while either answers true (null: never).
    std::function<bool()> sequenceRunning;
    std::function<bool()> driveClaimed;
    // Called as the transfer goes on, first with 0%, last with the final block's text.
    std::function<void(const FirmwareProgress&)> progress;
    // The cancel token (null: none). Once it is non-zero, set from any thread, the rewrite ends
    // before its next block as an interrupted one, and a wait in progress ends early.
    const std::atomic<int>* cancel = nullptr;
};

enum class FirmwareOutcome {
    kCompleted,  // every block written and verified, the drive left its boot loader
    kRefused,    // nothing was sent: drive busy, or the file cannot be read, is damaged or empty
    kFailed,     // the boot loader refused, a transfer failed or a block did not verify
    kCancelled,  // the cancel token was raised; the blocks before it were written and verified
};

struct FirmwareRewriteResult {
    FirmwareOutcome outcome = FirmwareOutcome::kFailed;
    int bytesDone = 0;
};

// Every line goes out on `channel`; the settling pauses go by `clock`. A refused rewrite (drive
// busy, file unreadable, damaged or empty) posts only why; nothing was sent. A rewrite that fails on
// the drive ends with "ファーム書き換え中断 %d bytes" and the failure message (a cancelled one with
// the message that it was cancelled and can be run again); it leaves the boot loader when no sector
// was prepared and no block written, and otherwise stays in it (no leave command), ready for
// another attempt.
[[nodiscard]] FirmwareRewriteResult WriteFirmwareFile(FirmwareLink& link, MessageChannel& channel, const Clock& clock,
                                        const std::filesystem::path& path, const FirmwareRewriteOptions& options = {});

}  // namespace kestrin
