/*
 * Checks MessageChannel. Lines posted from any thread reach an attached sink in batches, each line
 * with CR LF appended, each poster's order kept and none lost, while the queue stays within
 * kMaxQueuedBytes even when the sink is slow. The tests call Start, Attach, Post, Flush and then
 * Stop, and read what was collected only after Flush. Collector guards its vector with a mutex
 * because the sink runs on the display thread, not the poster's.
 */
#include "base/message_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrin {
namespace {

struct Collector {
    std::mutex mutex;
    std::vector<std::string> lines;
    MessageChannel::Sink Sink() {
        return [this](const std::deque<std::string>& batch) {
            std::lock_guard lock(mutex);
            lines.insert(lines.end(), batch.begin(), batch.end());
        };
    }
};

TEST(MessageChannel, DropsLinesBeforeAttachAndAfterStop) {
    MessageChannel channel;
    Collector out;
    channel.Start();
    channel.Post("before attach");
    channel.Attach(out.Sink());
    channel.Post("shown");
    // An empty line still arrives, as CR LF alone.
    channel.Post("");
    channel.Flush();
    channel.Stop();
    channel.Post("after stop");
    EXPECT_EQ(out.lines, (std::vector<std::string>{"shown\r\n", "\r\n"}));
}

TEST(MessageChannel, TwoThreadsKeepTheirOwnOrderAndLoseNothing) {
    MessageChannel channel;
    Collector out;
    channel.Start();
    channel.Attach(out.Sink());
    constexpr int kLines = 20000;
    auto writer = [&](char tag) {
        for (int i = 0; i < kLines; ++i) channel.Post(std::string(1, tag) + std::to_string(i));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    channel.Flush();
    channel.Stop();
    ASSERT_EQ(out.lines.size(), 2u * kLines);
    int nextA = 0, nextB = 0;
    for (const auto& line : out.lines) {
        // The two writers interleave freely, so each tag keeps its own expected counter, and a gap
        // or swap within one writer's lines fails.
        int& next = line[0] == 'a' ? nextA : nextB;
        EXPECT_EQ(line, std::string(1, line[0]) + std::to_string(next) + "\r\n");
        ++next;
    }
}

TEST(MessageChannel, SlowSinkBoundsTheQueueWithoutLosingLines) {
    // The sink holds its first delivery until the poster is far past the bound (it never gets there
    // when posting waits) or a generous time has passed; every batch after that is what the queue held.
    MessageChannel channel;
    const std::string big(1000, 'x');
    constexpr size_t kLines = 20000;  // 20 MB through a 4 MB queue
    // This is twice the queue bound counted in 1000-byte lines. If Post never held the poster at
    // the bound, it would reach this count while the first delivery is held.
    constexpr size_t kPastTheBound = 2 * MessageChannel::kMaxQueuedBytes / 1000;
    std::atomic<size_t> posted{0};
    std::atomic<size_t> delivered{0};
    size_t largestBatchBytes = 0;  // written by the display thread only, read after Stop
    channel.Start();
    channel.Attach([&](const std::deque<std::string>& batch) {
        if (delivered == 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (posted < kPastTheBound && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        size_t bytes = 0;
        for (const std::string& line : batch) bytes += line.size();
        largestBatchBytes = std::max(largestBatchBytes, bytes);
        delivered += batch.size();
    });
    for (size_t i = 0; i < kLines; ++i) {
        channel.Post(big);
        ++posted;
    }
    channel.Flush();
    channel.Stop();
    EXPECT_EQ(delivered.load(), kLines);
    // A batch may pass the bound by at most one 1000-byte line plus its CR LF, which limits how
    // much the queue can have held.
    EXPECT_LE(largestBatchBytes, MessageChannel::kMaxQueuedBytes + big.size() + 2);
}

}  // namespace
}  // namespace kestrin
