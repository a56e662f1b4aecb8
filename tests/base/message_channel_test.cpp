#include "base/message_channel.h"

#include <gtest/gtest.h>

#include <atomic>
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
        int& next = line[0] == 'a' ? nextA : nextB;
        EXPECT_EQ(line, std::string(1, line[0]) + std::to_string(next) + "\r\n");
        ++next;
    }
}

TEST(MessageChannel, SlowSinkBoundsTheQueueWithoutLosingLines) {
    MessageChannel channel;
    std::atomic<size_t> count{0};
    channel.Start();
    channel.Attach([&](const std::deque<std::string>& batch) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count += batch.size();
    });
    const std::string big(1000, 'x');
    for (int i = 0; i < 20000; ++i) channel.Post(big);  // 20 MB through a 4 MB queue
    channel.Flush();
    channel.Stop();
    EXPECT_EQ(count.load(), 20000u);
}

}  // namespace
}  // namespace kestrin
