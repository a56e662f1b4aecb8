/*
 * Shares a simulated drive clock between processes through a file-backed page in a folder.
 * Publisher creates a file named kFilePrefix plus its process id, holds an exclusive flock on it
 * for its whole life and writes readings under a sequence counter. Subscriber looks for a file
 * that is locked, owned by this user and carries kMagic, maps it, and takes consistent snapshots
 * by retrying around that counter. Subscribers write back through waitedForNs the furthest drive
 * time they wait for, which the publisher reads with WaitedFor. DriveNsAt turns a snapshot into
 * the drive time at a given real time.
 */
#include "veldrix/sim_clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace veldrix::simclock {

constexpr uint64_t kMagic = 0x314B434C43584456ull;  // "VDXCLCK1"

// Every field atomic, so that two processes share it without a data race; doubles by their bits.
struct Page {
    std::atomic<uint64_t> magic;
    // Even while the page is stable, odd while Publish is writing.
    std::atomic<uint64_t> sequence;
    // Fixed at Open; the published rate in rateBits is capped at it.
    std::atomic<uint64_t> scaleBits;
    std::atomic<uint64_t> rateBits;
    std::atomic<int64_t> driveNs;
    std::atomic<int64_t> realNs;
    std::atomic<uint64_t> lockstep;
    std::atomic<uint64_t> held;
    std::atomic<int64_t> waitedForNs;  // written by programs
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the page is shared between processes");

// Nanoseconds of CLOCK_MONOTONIC: tv_sec 2 and tv_nsec 5 give 2000000005.
int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A held or lockstep clock stays at the published time. Otherwise the real time since publication,
// clamped to [0, kMaxStepRealNs], is multiplied by scale and capped at kMaxStepDriveNs: with scale
// 2 and 3 ms since, 6 ms are added if the caps allow.
int64_t DriveNsAt(const Reading& reading, int64_t realNs) {
    if (reading.lockstep || reading.held)
        return reading.driveNs;
    const int64_t since = std::clamp<int64_t>(realNs - reading.realNs, 0, kMaxStepRealNs);
    return reading.driveNs + std::min(static_cast<int64_t>(static_cast<double>(since) * reading.scale), kMaxStepDriveNs);
}

Publisher::~Publisher() {
    if (page_)
        munmap(page_, sizeof(Page));
    // The file is removed, and closing the descriptor releases the lock that marked it live.
    if (fd_ >= 0) {
        unlink(path_.c_str());
        close(fd_);
    }
}

std::string Publisher::Open(const std::string& folder, double scale, bool lockstep) {
    path_ = folder + "/" + kFilePrefix + std::to_string(getpid());
    scale_ = scale;
    // Removes a file left by an earlier process with the same id, so the O_EXCL create below can
    // succeed; O_NOFOLLOW refuses a symlink in its place.
    unlink(path_.c_str());
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The exclusive lock, held until the descriptor closes, is what Subscriber's Locked reads as a
    // live simulator; a non-empty message reports failure.
    if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd_, sizeof(Page)) != 0)
        return "cannot write the clock " + path_ + ": " + std::strerror(errno);
    void* map = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED)
        return "cannot map the clock " + path_ + ": " + std::strerror(errno);
    // Constructs a zeroed Page in the mapping; the magic is stored last with release, so a
    // subscriber that sees it also sees the fields stored before it.
    page_ = new (map) Page{};
    page_->scaleBits.store(std::bit_cast<uint64_t>(scale));
    page_->rateBits.store(std::bit_cast<uint64_t>(scale));
    page_->realNs.store(MonotonicNs());
    page_->lockstep.store(lockstep ? 1 : 0);
    page_->magic.store(kMagic, std::memory_order_release);
    return {};
}

void Publisher::Publish(int64_t driveNs, int64_t realNs, double rate, bool held) {
    if (!page_)
        return;
    // A relaxed load followed by a plain store, not a read-modify-write, so Publish relies on a
    // single writing thread.
    const uint64_t sequence = page_->sequence.load(std::memory_order_relaxed);
    // The odd value marks an update in progress; the release fence keeps it ahead of the field
    // stores below.
    page_->sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    // The published rate never exceeds the scale given to Open: scale 4 and rate 10 publish 4.
    page_->rateBits.store(std::bit_cast<uint64_t>(std::min(rate, scale_)), std::memory_order_relaxed);
    page_->driveNs.store(driveNs, std::memory_order_relaxed);
    page_->realNs.store(realNs, std::memory_order_relaxed);
    page_->held.store(held ? 1 : 0, std::memory_order_relaxed);
    // Even again; the release makes the new fields visible to a reader that loads this value.
    page_->sequence.store(sequence + 2, std::memory_order_release);
}

// The furthest drive time any subscriber asked for, or 0 without a page.
int64_t Publisher::WaitedFor() const { return page_ ? page_->waitedForNs.load(std::memory_order_acquire) : 0; }

Subscriber::~Subscriber() { Detach(); }

void Subscriber::WaitFor(int64_t driveNs) {
    if (!page_)
        return;
    // Raises waitedForNs to driveNs and never lowers it: with 5 ms stored, WaitFor of 3 ms leaves
    // it as it is. A failed exchange reloads waited, and the loop stops once it is at least
    // driveNs.
    int64_t waited = page_->waitedForNs.load(std::memory_order_relaxed);
    while (waited < driveNs && !page_->waitedForNs.compare_exchange_weak(waited, driveNs, std::memory_order_release)) {
    }
}

void Subscriber::Detach() {
    if (page_)
        munmap(page_, sizeof(Page));
    if (fd_ >= 0)
        close(fd_);
    page_ = nullptr;
    fd_ = -1;
}

namespace {

// A simulator holds its clock file locked while it runs: a lock that can be taken marks a file
// left behind by one that was killed.
bool Locked(int fd) {
    // A shared lock is refused with EWOULDBLOCK while another descriptor holds the exclusive one;
    // when it is granted it is released at once. Any other error counts as not locked.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

}  // namespace

bool Subscriber::Attach(const std::string& folder) {
    // Any earlier page is dropped first, so a failed search leaves the subscriber detached.
    Detach();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, kFilePrefix, sizeof kFilePrefix - 1) != 0)
            continue;
        const int fd = open((folder + "/" + entry->d_name).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd < 0)
            continue;
        void* map = MAP_FAILED;
        // Maps only a regular file of this user, at least a page long, whose publisher still holds
        // its lock; the first such file in readdir order with the right magic wins.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
            static_cast<size_t>(st.st_size) >= sizeof(Page) && Locked(fd))
            map = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED && static_cast<const Page*>(map)->magic.load(std::memory_order_acquire) == kMagic) {
            fd_ = fd;
            page_ = static_cast<Page*>(map);
            break;
        }
        if (map != MAP_FAILED)
            munmap(map, sizeof(Page));
        close(fd);
    }
    closedir(dir);
    return page_ != nullptr;
}

bool Subscriber::StillLive() {
    // A lock that can now be taken means the publisher is gone, so the page is dropped.
    if (page_ && !Locked(fd_))
        Detach();
    return page_ != nullptr;
}

bool Subscriber::Read(Reading& reading) const {
    if (!page_)
        return false;
    for (;;) {
        // Retries until the sequence was even before the copy and unchanged after it; an odd or
        // changed value means Publish wrote meanwhile, and the loop spins for as long as that goes
        // on.
        const uint64_t before = page_->sequence.load(std::memory_order_acquire);
        reading.scale = std::bit_cast<double>(page_->scaleBits.load(std::memory_order_relaxed));
        reading.rate = std::bit_cast<double>(page_->rateBits.load(std::memory_order_relaxed));
        reading.driveNs = page_->driveNs.load(std::memory_order_relaxed);
        reading.realNs = page_->realNs.load(std::memory_order_relaxed);
        reading.lockstep = page_->lockstep.load(std::memory_order_relaxed) != 0;
        reading.held = page_->held.load(std::memory_order_relaxed) != 0;
        // The acquire fence keeps the field loads ahead of the second sequence load.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before % 2 == 0 && page_->sequence.load(std::memory_order_relaxed) == before)
            return true;
    }
}

}  // namespace veldrix::simclock
