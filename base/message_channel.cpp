/*
 * Collects lines from any thread into one queue under a mutex, and a single display thread hands
 * them in batches to the attached sink. wake_ wakes the display thread. drained_ wakes posters
 * held back by the byte bound, and callers of Flush. Once Stop has run, the channel accepts
 * nothing more.
 */
#include "base/message_channel.h"

namespace kestrin {

MessageChannel::~MessageChannel() { Stop(); }

void MessageChannel::Start() {
    std::lock_guard lock(mutex_);
    // Starting twice, or after Stop, does nothing.
    if (thread_.joinable() || stopped_) return;
    thread_ = std::thread([this] { DisplayLoop(); });
}

void MessageChannel::Attach(Sink sink) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    sink_ = std::move(sink);
    attached_ = true;
}

void MessageChannel::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        attached_ = false;
        queue_.clear();
        queuedBytes_ = 0;
    }
    wake_.notify_all();
    drained_.notify_all();
    // The thread is not joined when Stop runs on the display thread itself, for example from
    // inside the sink, because a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void MessageChannel::Flush() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return stopped_ || !thread_.joinable() || (queue_.empty() && !delivering_); });
}

// What a queued line costs in memory: short lines are mostly the string object itself, so counting
// their text alone would let a queue of a million short lines pass the bound many times over.
size_t MessageChannel::QueuedSize(const std::string& line) { return sizeof(std::string) + line.size(); }

void MessageChannel::Post(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    std::unique_lock lock(mutex_);
    if (!attached_ || stopped_) return;
    // The display thread never waits here, since it is the one that empties the queue. A waiting
    // poster goes on once the queue has fallen to half the bound.
    if (queuedBytes_ > kMaxQueuedBytes && thread_.get_id() != std::this_thread::get_id())
        drained_.wait(lock, [this] { return stopped_ || queuedBytes_ <= kMaxQueuedBytes / 2; });
    if (stopped_) return;
    queuedBytes_ += QueuedSize(line);
    queue_.push_back(std::move(line));
    lock.unlock();
    wake_.notify_one();
}

void MessageChannel::DisplayLoop() {
    std::deque<std::string> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopped_ || (attached_ && !queue_.empty()); });
        if (stopped_) break;
        // The whole queue is taken at once, which drops queuedBytes_ to zero and releases waiting
        // posters before the sink runs.
        batch.swap(queue_);
        queuedBytes_ = 0;
        delivering_ = true;
        // The sink is copied so it can run outside the lock while Attach replaces sink_.
        Sink sink = sink_;
        lock.unlock();
        drained_.notify_all();
        sink(batch);
        batch.clear();
        lock.lock();
        // delivering_ keeps Flush waiting until the batch already taken from the queue has been
        // handed to the sink.
        delivering_ = false;
        drained_.notify_all();
    }
    delivering_ = false;
    drained_.notify_all();
}

}  // namespace kestrin
