/*
 * Add only queues a path. OpenWaiting drains the queue in arrival order, and the opening_ flag
 * turns a nested call into a no-op, so the outer loop also opens files added during an open.
 */
#include "app/hand_over_queue.h"

namespace kestrin {

bool HandOverQueue::Add(const std::filesystem::path& path) {
    if (closed_ || waiting_.size() >= kMaxWaiting) return false;
    waiting_.push_back(path);
    return true;
}

void HandOverQueue::OpenWaiting() {
    if (opening_) return;
    opening_ = true;
    while (!closed_ && !waiting_.empty()) {
        const std::filesystem::path next = waiting_.front();
        waiting_.pop_front();
        open_(next);
    }
    opening_ = false;
}

void HandOverQueue::Close() {
    closed_ = true;
    waiting_.clear();
}

}  // namespace kestrin
