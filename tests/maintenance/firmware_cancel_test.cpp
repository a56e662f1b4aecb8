// Cancelling a firmware rewrite: the token is taken between two blocks and the rewrite ends as an
// interrupted one, with nothing written after it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/message_channel.h"
#include "maintenance/firmware_writer.h"
#include "maintenance/maintenance_messages.h"
#include "sim/boot_loader.h"
#include "tests/maintenance/firmware_fakes.h"
#include "tests/maintenance/srecord_writer.h"

namespace kestrin {
namespace {

namespace text = maintenance_text;
using test_support::Pattern;
using test_support::Segment;

// Raises the cancel token once the read-back of block `after` has gone through, as a window's
// cancel button pressed while that block was on its way.
class CancellingLink final : public FirmwareLink {
public:
    // Sits outermost in the chain, so the writer's calls pass through it before the recorder, and
    // its token is the one handed to the rewrite options.
    CancellingLink(FirmwareLink& inner, int after) : inner_(inner), after_(after) {}
    bool ShortCommand(uint8_t code, uint8_t arg, ShortReply& reply) override {
        return inner_.ShortCommand(code, arg, reply);
    }
    BlockTransfer BlockWrite(uint32_t address, std::span<const uint8_t> data) override {
        return inner_.BlockWrite(address, data);
    }
    BlockTransfer BlockRead(uint32_t address, std::span<uint8_t> data) override {
        const BlockTransfer transfer = inner_.BlockRead(address, data);
        // The count rises on every read-back the writer asks for, so `after` = 2 raises the token
        // right after the second block's verify read.
        if (++blocksRead_ == after_) cancel.store(1);
        return transfer;
    }

    std::atomic<int> cancel{0};

private:
    FirmwareLink& inner_;
    int after_;
    int blocksRead_ = 0;
};

// Fills a printf-style format taking one int, cut to 127 characters; here it builds the abort line
// and the expected read call.
std::string WithBytes(const char* format, int bytes) {
    char line[128];
    std::snprintf(line, sizeof line, format, bytes);
    return line;
}

TEST(FirmwareCancelTest, CancelAfterABlockEndsTheRewriteBeforeTheNext) {
    const std::vector<Segment> image{{0x000000, Pattern(512, 1)}};  // four blocks of 128 bytes
    for (int after = 1; after <= 3; ++after) {
        SCOPED_TRACE(after);
        // A fresh loader, link chain and channel for each value of `after`, so every pass starts
        // from untouched flash; the capture is declared after the channel and so is destroyed
        // before it.
        test_support::TempFolder folder;
        sim::BootLoader loader;
        test_support::BootLoaderPipes pipes{loader};
        PipeFirmwareLink link{pipes};
        test_support::RecordingLink recorder{link};
        CancellingLink cancelling{recorder, after};
        MessageChannel channel;
        Clock clock;
        test_support::OutputCapture output{channel};
        FirmwareRewriteOptions options;
        options.cancel = &cancelling.cancel;

        const FirmwareRewriteResult result =
            WriteFirmwareFile(cancelling, channel, clock, folder.Write("firmware.mot", test_support::SRecordText(image)), options);

        // For `after` = 2, 256 bytes reach the flash, the last recorded call is the read of the
        // block at 0x000080, and bytesDone is 256 + 128 = 384.
        const int written = 128 * after;
        EXPECT_EQ(result.outcome, FirmwareOutcome::kCancelled);
        EXPECT_EQ(result.bytesDone, written + 128) << "counts the records taken, as the abort path does";
        ASSERT_GE(recorder.calls.size(), 2u);
        EXPECT_EQ(recorder.calls.back(), WithBytes("R %06X 128", written - 128)) << "nothing after block " << after;
        const std::vector<Segment> done{{0x000000, Pattern(static_cast<size_t>(written), 1)}};
        const std::vector<uint8_t> flash(loader.Flash().begin(), loader.Flash().end());
        EXPECT_EQ(flash, test_support::MemoryImage(done, sim::BootLoader::kDefaultFlashSize));
        // The cancelled message takes the place of the failure message after the abort line.
        EXPECT_EQ(output.Lines(), (std::vector<std::string>{WithBytes(text::kAbortedFormat, result.bytesDone),
                                                            text::kCancelledMessage}))
            << "a cancel is no fault of the drive: the rewrite can be run again";
        EXPECT_TRUE(loader.InLoader()) << "an interrupted rewrite leaves the drive in its boot loader";
    }
}

}  // namespace
}  // namespace kestrin
