#pragma once
// Files handed to the running window by later launches, opened one at a time in the order they came.
// Opening may show a modal box (the file cannot be read, a run would be stopped), whose event loop
// lets more hand-overs arrive: they wait here instead of opening a box inside the box, and beyond
// a few waiting ones they are dropped, so a flood of hand-overs can neither nest boxes without end
// nor fill the memory.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>

namespace kestrin {

class HandOverQueue {
public:
    static constexpr size_t kMaxWaiting = 8;

    using Open = std::function<void(const std::filesystem::path&)>;

    explicit HandOverQueue(Open open) : open_(std::move(open)) {}

    // Takes a hand-over to open later; false when kMaxWaiting are waiting already or the queue is
    // closed (the path is dropped).
    [[nodiscard]] bool Add(const std::filesystem::path& path);
    // Opens the waiting files in order, those added meanwhile included. A call made while one is
    // already opening (from a box's event loop) returns at once: the outer call takes its files.
    void OpenWaiting();
    // Drops what waits and takes nothing more (the window is closing).
    void Close();

    size_t Waiting() const { return waiting_.size(); }

private:
    Open open_;
    std::deque<std::filesystem::path> waiting_;
    bool opening_ = false;
    bool closed_ = false;
};

}  // namespace kestrin
