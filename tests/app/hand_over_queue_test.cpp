#include "app/hand_over_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin {
namespace {

// Opening the first file shows a "box" whose event loop receives a flood of further hand-overs:
// they wait and open after it, one at a time, in order; beyond the bound they are dropped.
TEST(HandOverQueue, AFloodDuringABoxOpensInOrderAfterItWithoutNesting) {
    std::vector<std::string> opened;
    int depth = 0;
    int deepest = 0;
    int dropped = 0;
    HandOverQueue* self = nullptr;
    HandOverQueue queue([&](const std::filesystem::path& path) {
        ++depth;
        deepest = std::max(deepest, depth);
        opened.push_back(path.string());
        if (path == "first") {  // the box's event loop: 4000 hand-overs arrive, each trying to open
            for (int i = 0; i < 4000; ++i) {
                if (!self->Add("flood" + std::to_string(i))) ++dropped;
                self->OpenWaiting();
            }
        }
        --depth;
    });
    self = &queue;
    ASSERT_TRUE(queue.Add("first"));
    queue.OpenWaiting();

    EXPECT_EQ(deepest, 1) << "one box at a time";
    ASSERT_EQ(opened.size(), 1 + HandOverQueue::kMaxWaiting);
    for (size_t i = 0; i < HandOverQueue::kMaxWaiting; ++i) EXPECT_EQ(opened[i + 1], "flood" + std::to_string(i));
    EXPECT_EQ(dropped, 4000 - static_cast<int>(HandOverQueue::kMaxWaiting));
    EXPECT_EQ(queue.Waiting(), 0u);
    ASSERT_TRUE(queue.Add("later")) << "room again once the waiting ones are open";
    queue.OpenWaiting();
    EXPECT_EQ(opened.back(), "later");
}

TEST(HandOverQueue, AClosedQueueOpensNothingMore) {
    std::vector<std::string> opened;
    HandOverQueue* self = nullptr;
    HandOverQueue queue([&](const std::filesystem::path& path) {
        opened.push_back(path.string());
        self->Close();  // the window closed while the first file's box was up
    });
    self = &queue;
    ASSERT_TRUE(queue.Add("a"));
    ASSERT_TRUE(queue.Add("b"));
    queue.OpenWaiting();
    EXPECT_EQ(opened, std::vector<std::string>{"a"});
    EXPECT_FALSE(queue.Add("c"));
}

}  // namespace
}  // namespace kestrin
