#include "maintenance/firmware_writer.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstdio>

#include "base/clock.h"
#include "base/message_channel.h"
#include "maintenance/block_planner.h"
#include "maintenance/maintenance_messages.h"
#include "maintenance/srecord.h"

namespace kestrin {
namespace {

namespace text = maintenance_text;

// Sectors prepared after the loader is entered, in this order.
constexpr std::array<uint8_t, 5> kPreparedSectors{0x00, 0x08, 0x09, 0x0A, 0x0B};
constexpr uint8_t kLoaderAcknowledge = 0xFF;
constexpr double kSettleMs = 1;

template <typename... Args>
std::string Format(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    std::string line(static_cast<size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(line.data(), line.size() + 1, format, args...);
    return line;
}

// The bytes as one line of upper-case hex pairs without separators.
std::string HexLine(std::span<const uint8_t> bytes) {
    std::string line;
    for (const uint8_t byte : bytes) line += Format("%02X", byte);
    return line;
}

class FirmwareRewrite {
public:
    FirmwareRewrite(FirmwareLink& link, MessageChannel& channel, const Clock& clock, const FirmwareRewriteOptions& options)
        : link_(link), channel_(channel), clock_(clock), options_(options) {}

    FirmwareRewriteResult Run(const std::filesystem::path& path);

private:
    bool DriveBusy() const;
    bool CancelRequested() const;
    bool LoadImage(const std::filesystem::path& path);
    bool EnterLoader();
    bool LoaderAnswered(uint8_t code, uint8_t arg, bool wantAcknowledge);
    bool Answered(uint8_t code, uint8_t arg, bool answered, const ShortReply& reply, bool wantAcknowledge);
    bool TransferImage();
    bool TransferRecord(const S2Record& record);
    bool Flush(bool finalBlock = false);
    bool Verify(uint32_t start, std::span<const uint8_t> written, std::span<const uint8_t> read, bool finalBlock);
    void ReportProgress(const char* format);
    FirmwareRewriteResult Finish(FirmwareOutcome outcome);
    // The last line of a rewrite that reached the drive.
    static const char* ClosingMessage(FirmwareOutcome outcome);

    FirmwareLink& link_;
    MessageChannel& channel_;
    const Clock& clock_;
    const FirmwareRewriteOptions& options_;
    FirmwareImage image_;
    BlockPlanner planner_;
    std::array<uint8_t, kFirmwarePageSize> readBack_{};
    int bytesDone_ = 0;
    bool cancelled_ = false;
    bool enterSent_ = false;     // the drive may be in its boot loader
    bool flashTouched_ = false;  // a sector may be erased or a block written
};

FirmwareRewriteResult FirmwareRewrite::Run(const std::filesystem::path& path) {
    if (DriveBusy()) return {FirmwareOutcome::kRefused, 0};
    if (!LoadImage(path)) {
        PostOutputLine(channel_, text::kFileRefused);
        return {FirmwareOutcome::kRefused, 0};
    }
    if (!EnterLoader()) return Finish(FirmwareOutcome::kFailed);
    clock_.SleepMs(kSettleMs, options_.cancel);
    if (TransferImage()) return Finish(FirmwareOutcome::kCompleted);
    return Finish(cancelled_ ? FirmwareOutcome::kCancelled : FirmwareOutcome::kFailed);
}

bool FirmwareRewrite::CancelRequested() const {
    return options_.cancel && options_.cancel->load(std::memory_order_relaxed) != 0;
}

bool FirmwareRewrite::DriveBusy() const {
    if (options_.sequenceRunning && options_.sequenceRunning()) {
        PostOutputLine(channel_, text::kSequenceRunning);
        return true;
    }
    if (options_.driveClaimed && options_.driveClaimed()) {
        PostOutputLine(channel_, text::kDriveClaimed);
        return true;
    }
    return false;
}

// Reads and checks the whole file before anything is sent, so a damaged file leaves the drive as it was.
bool FirmwareRewrite::LoadImage(const std::filesystem::path& path) {
    FirmwareFileScan scan = ScanFirmwareFile(path);
    switch (scan.status) {
        case FirmwareFileStatus::kOk:
            image_ = std::move(scan.image);
            return true;
        case FirmwareFileStatus::kCannotOpen:
            PostOutputLine(channel_, Format(text::kCannotOpenFormat, path.string().c_str()));
            return false;
        case FirmwareFileStatus::kDamaged:
            PostOutputLine(channel_, DamagedRecordLine(scan));
            return false;
        case FirmwareFileStatus::kEmpty:
            PostOutputLine(channel_, text::kEmptyFile);
            return false;
    }
    return false;
}

bool FirmwareRewrite::EnterLoader() {
    enterSent_ = true;
    if (!LoaderAnswered(kLoaderEnter, 0, true)) return false;
    for (const uint8_t sector : kPreparedSectors) {
        ShortReply reply{};
        const bool answered = link_.ShortCommand(kLoaderPrepareSector, sector, reply);
        // Unless the loader refused it, the sector may be erased now.
        flashTouched_ = flashTouched_ || !answered || reply[0] != kLoaderAcknowledge;
        if (!Answered(kLoaderPrepareSector, sector, answered, reply, false)) return false;
    }
    return true;
}

// Entering needs the acknowledge byte; preparing a sector needs any other answer. A command
// without an answer fails either way.
bool FirmwareRewrite::LoaderAnswered(uint8_t code, uint8_t arg, bool wantAcknowledge) {
    ShortReply reply{};
    const bool answered = link_.ShortCommand(code, arg, reply);
    return Answered(code, arg, answered, reply, wantAcknowledge);
}

// Judges a short command's answer; what went wrong is posted.
bool FirmwareRewrite::Answered(uint8_t code, uint8_t arg, bool answered, const ShortReply& reply, bool wantAcknowledge) {
    if (!answered) {
        PostOutputLine(channel_, Format(text::kLoaderNoAnswerFormat, code, arg));
        return false;
    }
    if ((reply[0] == kLoaderAcknowledge) == wantAcknowledge) return true;
    PostOutputLine(channel_, Format(text::kLoaderRefusedFormat, code, arg, reply[0]));
    return false;
}

bool FirmwareRewrite::TransferImage() {
    for (const S2Record& record : image_.records) {
        ReportProgress(text::kProgressFormat);
        if (!TransferRecord(record)) return false;
        bytesDone_ += static_cast<int>(record.data.size());
    }
    ReportProgress(text::kFinalProgressFormat);
    return Flush(true);
}

bool FirmwareRewrite::TransferRecord(const S2Record& record) {
    planner_.BeginRecord(record.address);
    for (size_t i = 0; i < record.data.size(); ++i) {
        const uint32_t address = record.address + static_cast<uint32_t>(i);
        if (planner_.NeedsFlushBefore(address)) {
            if (!Flush()) return false;
            planner_.StartBlockAt(address);
        }
        planner_.Store(address, record.data[i]);
    }
    return true;
}

// One block: written, read back and compared. Any failure is posted here. A cancel is taken here,
// between two blocks, so that no block is left half written.
bool FirmwareRewrite::Flush(bool finalBlock) {
    if (CancelRequested()) {
        cancelled_ = true;
        return false;
    }
    const uint32_t start = planner_.BlockStart();
    const std::span<const uint8_t> block = planner_.Block();
    const std::span<uint8_t> read = std::span<uint8_t>(readBack_).first(block.size());
    const auto transferred = [&](const BlockTransfer& transfer, const char* error) {
        const int size = static_cast<int>(block.size());
        if (transfer.moved == size && transfer.statusRead) return true;
        if (transfer.moved >= 0 && transfer.moved != size)
            PostOutputLine(channel_, Format(text::kSizeMismatchFormat, size, transfer.moved));
        PostOutputLine(channel_, error);
        return false;
    };
    flashTouched_ = true;
    if (!transferred(link_.BlockWrite(start, block), text::kWriteError)) return false;
    if (!transferred(link_.BlockRead(start, read), text::kReadError)) return false;
    return Verify(start, block, read, finalBlock);
}

// A difference is posted with both blocks; in the final block with the bytes read back only.
bool FirmwareRewrite::Verify(uint32_t start, std::span<const uint8_t> written, std::span<const uint8_t> read,
                             bool finalBlock) {
    size_t first = 0;
    while (first < written.size() && written[first] == read[first]) ++first;
    if (first == written.size()) return true;
    PostOutputLine(channel_, Format(text::kVerifyErrorFormat, static_cast<unsigned>(start + first),
                          static_cast<unsigned>(written.size())));
    if (finalBlock) {
        PostOutputLine(channel_, HexLine(read));
        return false;
    }
    PostOutputLine(channel_, text::kVerifySource);
    PostOutputLine(channel_, HexLine(written));
    PostOutputLine(channel_, text::kVerifyDestination);
    PostOutputLine(channel_, HexLine(read));
    return false;
}

void FirmwareRewrite::ReportProgress(const char* format) {
    if (!options_.progress) return;
    assert(image_.total > 0 && "an empty file is refused before the transfer");
    FirmwareProgress progress;
    progress.bytesDone = bytesDone_;
    progress.percent = static_cast<int>(int64_t{bytesDone_} * 100 / static_cast<int64_t>(image_.total));
    progress.text = Format(format, progress.percent, progress.bytesDone);
    options_.progress(progress);
}

// The end of every rewrite that reached the drive: a complete one leaves the boot loader, and so
// does one that failed before the flash was touched (the drive runs its firmware as before); any
// other keeps the drive there, so that the rewrite can be tried again.
FirmwareRewriteResult FirmwareRewrite::Finish(FirmwareOutcome outcome) {
    const bool completed = outcome == FirmwareOutcome::kCompleted;
    const std::string summary = Format(completed ? text::kFinishedFormat : text::kAbortedFormat, bytesDone_);
    if (completed || (enterSent_ && !flashTouched_)) {
        ShortReply ignored{};
        // Whether the loader confirms leaving changes neither the drive's flash nor the outcome.
        (void)link_.ShortCommand(kLoaderLeave, 0, ignored);
        clock_.SleepMs(kSettleMs);
    }
    PostOutputLine(channel_, summary);
    clock_.SleepMs(kSettleMs);
    PostOutputLine(channel_, ClosingMessage(outcome));
    return {outcome, bytesDone_};
}

const char* FirmwareRewrite::ClosingMessage(FirmwareOutcome outcome) {
    switch (outcome) {
        case FirmwareOutcome::kCompleted: return text::kCompletionMessage;
        case FirmwareOutcome::kCancelled: return text::kCancelledMessage;
        case FirmwareOutcome::kRefused:
        case FirmwareOutcome::kFailed: break;
    }
    return text::kFailureMessage;
}

}  // namespace

FirmwareRewriteResult WriteFirmwareFile(FirmwareLink& link, MessageChannel& channel, const Clock& clock,
                                        const std::filesystem::path& path, const FirmwareRewriteOptions& options) {
    return FirmwareRewrite(link, channel, clock, options).Run(path);
}

}  // namespace kestrin
