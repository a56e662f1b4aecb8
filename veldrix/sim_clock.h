#pragma once
// The drive time of a running veldrix-sim, published in its folder so that a program talking to its
// drives measures its waits in the drives' own time. The simulator maps a small file ".clock-<pid>"
// (held locked while it runs) and writes into it, after every step of its drives, the drive time up
// to which it has computed them, the real time of that step and its time scale; a program maps the
// same file and reads it, writing only the drive time it waits for (which a simulator in lockstep
// moves on to). A sequence number makes every reading whole (odd while the page is written).
#include <atomic>
#include <cstdint>
#include <string>

namespace veldrix::simclock {

// The simulator catches up at most this much real time (a stall's longer part is let go: drive time
// slows), in steps of at most kMaxStepDriveNs of drive time, looking for a stop request between
// them. A reader extrapolates no further past the last step, so its reading never runs ahead of
// the step the simulator takes next.
constexpr int64_t kMaxStepRealNs = 20'000'000;
constexpr int64_t kMaxStepDriveNs = 50'000'000;
// A simulator publishes at least this often while it runs (its heartbeat).
constexpr int64_t kHeartbeatRealNs = 5'000'000;

constexpr char kFilePrefix[] = ".clock-";

// CLOCK_MONOTONIC in nanoseconds: the real time of both sides.
int64_t MonotonicNs();

// One reading of the page.
struct Reading {
    double scale = 1;    // --time-scale: drive seconds per real second the simulator aims at
    double rate = 1;     // drive seconds per real second it made lately (below scale when behind)
    int64_t driveNs = 0;  // drive time up to which the drives are computed
    int64_t realNs = 0;   // MonotonicNs() when that step was made
    bool lockstep = false;  // drive time moves only while a program waits or a read is outstanding
    bool held = false;      // some drives are not yet computed to driveNs: the next step waits for them
};

// The drive time now by a reading: extrapolated at the time scale from its step, by at most
// kMaxStepRealNs of real time and kMaxStepDriveNs of drive time; in lockstep or held, the step's own.
int64_t DriveNsAt(const Reading& reading, int64_t realNs);

struct Page;

// The simulator's side.
class Publisher {
public:
    Publisher() = default;
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    // Creates and locks `folder`/.clock-<pid>. Empty on success, else why not.
    std::string Open(const std::string& folder, double scale, bool lockstep = false);
    void Publish(int64_t driveNs, int64_t realNs, double rate, bool held = false);
    // Lockstep: the latest drive time a program waits for (0: none yet).
    int64_t WaitedFor() const;

private:
    std::string path_;
    int fd_ = -1;
    Page* page_ = nullptr;
    double scale_ = 1;
};

// The program's side: the first live simulator clock of a folder.
class Subscriber {
public:
    Subscriber() = default;
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;
    // Takes the clock of a simulator running in `folder`; false when none runs there.
    bool Attach(const std::string& folder);
    bool Attached() const { return page_ != nullptr; }
    // False once the simulator is gone (its lock is free again); the mapping is then let go.
    bool StillLive();
    // False when no simulator clock is attached.
    bool Read(Reading& reading) const;
    // Tells the simulator that the program waits until drive time `driveNs` (what lets a
    // simulator in lockstep move on).
    void WaitFor(int64_t driveNs);

private:
    void Detach();
    int fd_ = -1;
    Page* page_ = nullptr;
};

}  // namespace veldrix::simclock
