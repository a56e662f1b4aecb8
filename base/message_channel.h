#pragma once
// The message channel: any thread posts lines; a display thread hands them, in order, to the
// attached sink (the output pane in the window, standard output in kestrin-cli).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kestrin {

class MessageChannel {
public:
    // Receives a batch of lines, each already ending in "\r\n", in posting order. Runs on the
    // display thread.
    using Sink = std::function<void(const std::deque<std::string>& lines)>;

    MessageChannel() = default;
    ~MessageChannel();
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // Starts the display thread; lines posted now are still dropped until Attach.
    void Start();
    // From now on posted lines are queued and delivered to `sink`.
    void Attach(Sink sink);
    // Stops the display thread; queued lines are discarded, later posts dropped.
    void Stop();
    // Blocks until every line queued so far has been handed to the sink (for orderly exits).
    void Flush();

    // Copies text + "\r\n" into the queue; never waits for the sink except when the queue holds
    // more than kMaxQueuedBytes (line objects counted with their text), so a producer far faster
    // than the display cannot exhaust memory.
    void Post(std::string_view text);

    static constexpr size_t kMaxQueuedBytes = 4u << 20;

private:
    static size_t QueuedSize(const std::string& line);
    void DisplayLoop();

    std::mutex mutex_;
    std::condition_variable wake_;      // display thread: lines queued or stop
    std::condition_variable drained_;   // posters and Flush: the queue shrank
    std::deque<std::string> queue_;
    size_t queuedBytes_ = 0;
    bool attached_ = false;
    bool stopped_ = false;
    bool delivering_ = false;
    Sink sink_;
    std::thread thread_;
};

// The one logging call of the program: a line for the output pane, through the application's channel.
inline void PostOutputLine(MessageChannel& channel, std::string_view text) { channel.Post(text); }

}  // namespace kestrin
