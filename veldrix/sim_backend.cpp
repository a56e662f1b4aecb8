// The sim backend: drives of veldrix-sim, one SOCK_SEQPACKET socket each in the simulator folder.
// Every device or pipe handle is a connection of its own; a request is one message and its reply
// another (see sim_wire.h). The folder is watched with inotify: a socket appearing is an arrival, one
// disappearing a removal; a device connection that hangs up is a removal as well (a killed simulator
// leaves its socket files behind).
#include <poll.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <unordered_map>

#include "veldrix/backend.h"
#include "veldrix/sim_folder.h"
#include "veldrix/sim_wire.h"

namespace veldrix {
namespace {

using simwire::Header;

// Rounds the time left up to whole milliseconds and clamps it to [0, INT_MAX], the range poll
// takes. A deadline 0.2 ms away gives 1, not 0, and a past one gives 0, so poll then only checks.
int MillisecondsUntil(Deadline deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// One connection to a drive socket: requests go out tagged, replies come back to the handler
// registered for their tag. Whichever waiting thread finds no other reading the socket reads it for
// all (leader and followers), so replies for other threads' requests are delivered too.
class SimConnection {
public:
    using Handler = std::function<void(bool alive, const Header& reply, const uint8_t* data, size_t size)>;

    // Returns null when the path does not fit sun_path with its NUL, when the socket cannot be
    // made or connected, or when PeerIsThisUser rejects the peer; a descriptor already made is
    // closed in each failing case.
    [[nodiscard]] static std::shared_ptr<SimConnection> Connect(const std::string& path) {
        sockaddr_un address{};
        // sun_path needs room for the terminating NUL copied below, hence >= rather than >.
        if (path.size() >= sizeof address.sun_path)
            return nullptr;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !PeerIsThisUser(fd)) {
            close(fd);
            return nullptr;
        }
        return std::make_shared<SimConnection>(fd);
    }

    // buffer_ holds the largest record the wire allows, a header plus kMaxPayload, and is reused
    // for every recv under mutex_.
    explicit SimConnection(int fd) : fd_(fd), buffer_(sizeof(Header) + simwire::kMaxPayload) {}
    // fd_ is closed only here; Shutdown only shuts the socket down, so the descriptor stays valid
    // for a thread still polling it.
    ~SimConnection() { close(fd_); }

    int Fd() const { return fd_; }

    // Sends a request; its reply (or the connection's end) goes to `handler`, called with the
    // connection's lock held. Returns the tag, 0 when the message could not be sent by `deadline`.
    [[nodiscard]] uint32_t Send(Header header, const void* payload, size_t size, Handler handler, Deadline deadline) {
        {
            std::lock_guard lock(mutex_);
            if (dead_)
                return 0;
            // Skips tag 0, which callers read as failure: with nextTag_ at UINT32_MAX the first
            // increment wraps to 0 and the second yields 1.
            header.tag = ++nextTag_ == 0 ? ++nextTag_ : nextTag_;
            // The handler is registered before the message leaves, so a reply read at once by
            // another thread's pump finds its waiter.
            waiting_.emplace(header.tag, std::move(handler));
        }
        const auto message = simwire::Encode(header, payload, size);
        if (SendRecord(message, deadline))
            return header.tag;
        // On a failed send the handler is removed without being called; the caller learns of the
        // failure only from the 0.
        std::lock_guard lock(mutex_);
        waiting_.erase(header.tag);
        return 0;
    }

    // Waits until the reply for `tag` was handled (or the connection ended). False on timeout.
    [[nodiscard]] bool Await(uint32_t tag, Deadline deadline) {
        std::unique_lock lock(mutex_);
        // The loop ends once the handler for tag has run, because PumpLocked and EndLocked take an
        // entry out of waiting_ when they call it; an unknown tag returns true at once.
        while (waiting_.count(tag) != 0) {
            if (SteadyClock::now() >= deadline)
                return false;
            // Another thread is reading: wait for it to finish its pass (it notifies wake_) rather
            // than read the socket concurrently.
            if (pumping_) {
                wake_.wait_until(lock, deadline);
                continue;
            }
            // This thread becomes the reader; pumping_ keeps the others off the socket while the
            // lock is released for the blocking poll.
            pumping_ = true;
            lock.unlock();
            pollfd p{fd_, POLLIN, 0};
            // The poll result is not checked: PumpLocked reads without blocking, so a timeout or
            // interruption just finds nothing and the loop rechecks tag and deadline.
            poll(&p, 1, MillisecondsUntil(deadline));
            lock.lock();
            PumpLocked();
            pumping_ = false;
            // Wakes the followers whether or not their replies came, so one of them can take over
            // reading.
            wake_.notify_all();
        }
        return true;
    }

    // Drops the interest in `tag`'s reply; tells the drive to withdraw the request when asked.
    void Forget(uint32_t tag, bool tellDrive) {
        {
            std::lock_guard lock(mutex_);
            // Nothing is sent when the handler already ran (the reply was handled) or the
            // connection is dead.
            if (waiting_.erase(tag) == 0 || dead_)
                return;
        }
        if (!tellDrive)
            return;
        // The drive answering late is harmless: a reply without a waiter is dropped.
        Header cancel{simwire::kCancel, simwire::kOk, 0, 0, tag};
        // The withdrawal gets its own 100 ms deadline, since the caller's deadline may already
        // have passed.
        if (!SendRecord(simwire::Encode(cancel), SteadyClock::now() + std::chrono::milliseconds(100)))
            DebugLog("sim: the withdrawal of request %u was not sent", tag);
    }

    // Ends the connection: waiting requests fail now, later ones at once.
    void Shutdown() { shutdown(fd_, SHUT_RDWR); Pump(); }

    // Reads whatever is waiting without blocking and wakes the followers; after a shutdown the
    // recv sees the end, so every waiting handler is called with alive false.
    void Pump() {
        std::lock_guard lock(mutex_);
        PumpLocked();
        wake_.notify_all();
    }

private:
    [[nodiscard]] bool SendRecord(const std::vector<uint8_t>& message, Deadline deadline) {
        for (;;) {
            // MSG_DONTWAIT leaves the waiting to poll under the deadline, and MSG_NOSIGNAL turns a
            // closed peer into an error return instead of SIGPIPE; on a SOCK_SEQPACKET socket the
            // whole message goes out as one record.
            if (send(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
                return true;
            // EAGAIN, EWOULDBLOCK and EINTR mean try again; any other error fails at once.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            pollfd p{fd_, POLLOUT, 0};
            // Only a poll timeout ends the wait here; an interrupted poll or an error condition
            // loops back to send, whose result then decides.
            if (poll(&p, 1, MillisecondsUntil(deadline)) == 0)
                return false;
        }
    }

    // Reads every record waiting on the socket and hands each to its handler.
    void PumpLocked() {
        // Stops once the connection is dead, so a pump after EndLocked reads nothing.
        while (!dead_) {
            const ssize_t got = recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (got < 0 && errno == EINTR)
                continue;
            // recv returning 0 is the peer's orderly close; any other error also ends the
            // connection and fails every waiter.
            if (got <= 0) {
                EndLocked();
                return;
            }
            Header reply;
            const uint8_t* data = nullptr;
            size_t size = 0;
            // A record Decode rejects is skipped, leaving its waiter to time out.
            if (!simwire::Decode(buffer_.data(), static_cast<size_t>(got), reply, data, size))
                continue;
            auto it = waiting_.find(reply.tag);
            if (it == waiting_.end())
                continue;  // a withdrawn request answered late
            // The handler is moved out and erased before the call, so Await sees the tag as
            // handled. It runs with mutex_ held, so it must not call back into this connection,
            // whose std::mutex is not recursive.
            auto handler = std::move(it->second);
            waiting_.erase(it);
            handler(true, reply, data, size);
        }
    }

    void EndLocked() {
        dead_ = true;
        // dead_ is set first so PumpLocked stops and Send refuses new requests; the handlers run
        // on a moved-out copy, and waiting_ is cleared to a known empty state because a moved-from
        // map's contents are unspecified.
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& [tag, handler] : waiting)
            handler(false, Header{}, nullptr, 0);
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // True while one thread reads the socket for Await outside the lock.
    bool pumping_ = false;
    bool dead_ = false;
    // The last tag handed out; 0 is never used as a tag.
    uint32_t nextTag_ = 0;
    // Handlers by tag for requests sent and not yet answered; an entry's absence is what Await
    // waits for.
    std::unordered_map<uint32_t, Handler> waiting_;
    std::vector<uint8_t> buffer_;
};

// Sends one request and waits for its reply; false when none came by `deadline`.
[[nodiscard]] bool Transact(SimConnection& connection, const Header& request, const void* payload, size_t size,
              Deadline deadline, Header& reply, std::vector<uint8_t>* replyData) {
    // answered stays false when the connection ends, since the handler is then called with alive
    // false.
    bool answered = false;
    // Captures locals by reference. The frame outlives every call because a handler runs at most
    // once, and on timeout Forget removes it under the connection's lock before this function
    // returns.
    auto handler = [&](bool alive, const Header& r, const uint8_t* data, size_t n) {
        answered = alive;
        reply = r;
        if (alive && replyData)
            replyData->assign(data, data + n);
    };
    const uint32_t tag = connection.Send(request, payload, size, handler, deadline);
    if (tag == 0)
        return false;
    if (!connection.Await(tag, deadline)) {
        // Timing out withdraws the request from the drive; a reply that still comes is then
        // dropped by PumpLocked.
        connection.Forget(tag, true);
        return false;
    }
    return answered;
}

// The first request on a new connection, telling the drive what the connection stands for: arg
// carries the target, and only an OK status counts as bound.
[[nodiscard]] bool Bind(SimConnection& connection, uint16_t op, uint32_t arg, Deadline deadline) {
    Header reply;
    return Transact(connection, Header{op, simwire::kOk, 0, 0, arg}, nullptr, 0, deadline, reply, nullptr) &&
           reply.status == simwire::kOk;
}

// Each pipe owns a connection of its own; transfers are requests on it, finished through their
// handlers when the reply comes or the connection ends.
class SimPipe : public Pipe {
public:
    explicit SimPipe(std::shared_ptr<SimConnection> connection) : connection_(std::move(connection)) {}
    // Shutting down fails every transfer still waiting on this pipe, through its handler with
    // alive false.
    ~SimPipe() override { connection_->Shutdown(); }

    bool ResetPipe(Deadline deadline) override { return Simple(simwire::kClearHalt, deadline); }
    bool AbortPipe(Deadline deadline) override { return Simple(simwire::kAbort, deadline); }

    bool Submit(const std::shared_ptr<Transfer>& transfer, Deadline deadline) override {
        // A transfer above the size limit is finished as failed at once, without a request.
        if (transfer->Length() > simwire::kMaxPayload - 8) {
            transfer->Finish(false, nullptr, 0);
            return false;
        }
        // The transfer's length travels in the header's arg for both directions; only a write
        // carries its data as payload.
        Header request{transfer->In() ? simwire::kRead : simwire::kWrite, simwire::kOk, 0, transfer->Length(), 0};
        // Captures the shared_ptr so the transfer lives until its reply or the connection's end
        // runs the handler.
        auto handler = [transfer](bool alive, const Header& reply, const uint8_t* data, size_t size) {
            const bool ok = alive && reply.status == simwire::kOk;
            // A read finishes with the reply's payload; a write finishes with no data and the
            // count the drive returned in arg.
            if (transfer->In())
                transfer->Finish(ok, data, static_cast<uint32_t>(size));
            else
                transfer->Finish(ok, nullptr, reply.arg);
        };
        const void* payload = transfer->In() ? nullptr : transfer->OutData();
        const size_t size = transfer->In() ? 0 : transfer->Length();
        // backendId keeps the tag so Progress and Cancel can find the request; 0 means the send
        // failed, and the transfer is finished as failed here.
        transfer->backendId = connection_->Send(request, payload, size, handler, deadline);
        if (transfer->backendId != 0)
            return true;
        transfer->Finish(false, nullptr, 0);
        return false;
    }

    bool Progress(Transfer& transfer, Deadline deadline) override {
        if (transfer.Finished())
            return true;
        // With the deadline already passed it only reads what has arrived, without waiting.
        if (deadline <= SteadyClock::now())
            connection_->Pump();
        else  // the transfer's own state is the answer: a reply just after the deadline still finishes it
            static_cast<void>(connection_->Await(static_cast<uint32_t>(transfer.backendId), deadline));
        return transfer.Finished();
    }

    void Cancel(Transfer& transfer) override {
        // Withdraws the request from the drive and fails the transfer locally, without waiting for
        // the drive's answer.
        connection_->Forget(static_cast<uint32_t>(transfer.backendId), true);
        transfer.Finish(false, nullptr, 0);
    }

    void Close() override { connection_->Shutdown(); }

private:
    // A request with no payload and arg 0; true only for an OK reply.
    bool Simple(uint16_t op, Deadline deadline) {
        Header reply;
        return Transact(*connection_, Header{op, simwire::kOk, 0, 0, 0}, nullptr, 0, deadline, reply, nullptr) &&
               reply.status == simwire::kOk;
    }

    std::shared_ptr<SimConnection> connection_;
};

class SimBackend;

class SimDevice : public UsbDevice {
public:
    SimDevice(SimBackend& backend, std::string path, std::shared_ptr<SimConnection> connection)
        : backend_(backend), path_(std::move(path)), connection_(std::move(connection)) {}
    // Calls Close, which unwatches the device, so the backend's watch map never keeps a pointer to
    // a destroyed device.
    ~SimDevice() override { SimDevice::Close(); }

    std::shared_ptr<Pipe> OpenPipe(uint8_t iface, uint8_t pipe, bool, Deadline deadline) override {
        // Each pipe gets a new connection to the same drive socket, bound by arg with the
        // interface in the second byte and the pipe in the low byte: iface 1 and pipe 0x81 give
        // 0x181.
        auto connection = SimConnection::Connect(path_);
        if (!connection || !Bind(*connection, simwire::kBindPipe, static_cast<uint32_t>(iface << 8 | pipe), deadline))
            return nullptr;
        return std::make_shared<SimPipe>(std::move(connection));
    }

    void Close() override;
    // The acquire pairs with the release in MarkGone.
    bool Gone() const override { return gone_.load(std::memory_order_acquire); }

    int Fd() const { return connection_->Fd(); }
    // The backend saw the connection hang up (called under its watch lock, while still watched).
    void MarkGone() { gone_.store(true, std::memory_order_release); }

protected:
    // The payload starts with the 8-byte setup: requestType, request, then value, index and length
    // at two bytes each in this host's byte order; an OUT transfer appends setup.length bytes from
    // data.
    int ControlTransfer(const UsbSetup& setup, uint8_t* data, Deadline deadline) override {
        std::vector<uint8_t> payload(8);
        payload[0] = setup.requestType;
        payload[1] = setup.request;
        std::memcpy(&payload[2], &setup.value, 2);
        std::memcpy(&payload[4], &setup.index, 2);
        std::memcpy(&payload[6], &setup.length, 2);
        if (!setup.IsIn())
            payload.insert(payload.end(), data, data + setup.length);
        Header reply;
        std::vector<uint8_t> in;
        const Header request{simwire::kControl, simwire::kOk, 0, setup.length, 0};
        if (!Transact(*connection_, request, payload.data(), payload.size(), deadline, reply, &in) ||
            reply.status != simwire::kOk)
            return -1;
        // An OUT transfer reports the full requested length once the drive says OK.
        if (!setup.IsIn())
            return setup.length;
        // An IN transfer copies no more than was asked for: asked 64, drive sent 18, so 18 are
        // copied and returned; drive sent 100, so 64.
        const size_t n = std::min<size_t>(in.size(), setup.length);
        std::memcpy(data, in.data(), n);
        return static_cast<int>(n);
    }

    bool PortReset(Deadline deadline) override {
        Header reply;
        return Transact(*connection_, Header{simwire::kResetDevice, simwire::kOk, 0, 0, 0}, nullptr, 0, deadline,
                        reply, nullptr) &&
               reply.status == simwire::kOk;
    }

private:
    SimBackend& backend_;
    const std::string path_;
    std::shared_ptr<SimConnection> connection_;
    // Makes Close run once, whether it is called by a user or by the destructor.
    std::once_flag closed_;
    // Set by the backend on a hang-up or the folder's removal; read from other threads through
    // Gone.
    std::atomic<bool> gone_{false};
};

class SimBackend : public Backend {
public:
    // The inotify descriptor joins the epoll set under key 0 only when both descriptors were made;
    // device keys start at 1 from nextKey_, so the two never collide.
    explicit SimBackend(std::string folder) : folder_(std::move(folder)) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ >= 0 && epoll_ >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = kInotifyKey;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, inotify_, &ev);
        }
        WatchFolderOrParent();
    }

    ~SimBackend() override {
        if (inotify_ >= 0)
            close(inotify_);
        if (epoll_ >= 0)
            close(epoll_);
    }

    const char* Name() const override { return "sim"; }

    std::string Describe() const override {
        if (folderWatch_ < 0)
            return "folder " + folder_ + " (absent; its parent is watched)";
        return "folder " + folder_ + (IsPrivateFolder(folder_) ? " (watched)" : " (not private to this user: ignored)");
    }

    std::vector<std::string> ListPresent() override {
        std::vector<std::string> paths;
        // A folder that fails IsPrivateFolder is listed as empty.
        DIR* dir = IsPrivateFolder(folder_) ? opendir(folder_.c_str()) : nullptr;
        if (!dir)
            return paths;
        while (const dirent* entry = readdir(dir)) {
            const std::string path = folder_ + "/" + entry->d_name;
            // Only names passing IsDriveSocketName whose file passes IsOwnSocket are reported.
            if (IsDriveSocketName(entry->d_name) && IsOwnSocket(path))
                paths.push_back(path);
        }
        closedir(dir);
        // Sorted so the order does not depend on readdir's.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::unique_ptr<Device> Open(const std::string& path, Deadline deadline) override {
        auto connection = SimConnection::Connect(path);
        // The connection must bind as a device with an OK reply before a device is made; otherwise
        // dropping the shared_ptr closes the socket.
        if (!connection || !Bind(*connection, simwire::kBindDevice, 0, deadline))
            return nullptr;
        auto device = std::make_unique<SimDevice>(*this, path, std::move(connection));
        // Watching the device's connection turns the drive hanging up into a removal event.
        Watch(device.get());
        return device;
    }

    int EventDescriptor() const override { return epoll_; }

    void TakeEvents(std::vector<DeviceEvent>& events) override {
        epoll_event ready[16];
        int n;
        // Timeout 0 drains the ready sources without blocking, 16 per call, repeating until none
        // is ready; the inotify descriptor is level-triggered, so it stays ready until ReadInotify
        // has read it empty.
        while ((n = epoll_wait(epoll_, ready, 16, 0)) > 0) {
            for (int i = 0; i < n; ++i) {
                if (ready[i].data.u64 == kInotifyKey)
                    ReadInotify(events);
                else
                    HungUp(ready[i].data.u64, events);
            }
        }
    }

    // Called from SimDevice::Close; removing the pointer under mutex_ keeps HungUp and FolderGone
    // from reporting a device being closed. A device they already removed is not found, and
    // nothing happens.
    void Unwatch(const SimDevice* device) {
        std::lock_guard lock(mutex_);
        for (auto it = watched_.begin(); it != watched_.end(); ++it) {
            if (it->second == device) {
                epoll_ctl(epoll_, EPOLL_CTL_DEL, device->Fd(), nullptr);
                watched_.erase(it);
                return;
            }
        }
    }

private:
    static constexpr uint64_t kInotifyKey = 0;

    // A device connection's hang-up (EPOLLHUP, always reported) tells of a drive that went away.
    void Watch(SimDevice* device) {
        std::lock_guard lock(mutex_);
        const uint64_t key = ++nextKey_;
        epoll_event ev{};
        // EPOLLRDHUP only: EPOLLHUP and EPOLLERR are reported without being asked for, and without
        // EPOLLIN, replies arriving on the connection do not wake the event loop.
        ev.events = EPOLLRDHUP;
        ev.data.u64 = key;
        // When registration fails the device is not tracked, and its hang-up yields no event.
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, device->Fd(), &ev) == 0)
            watched_.emplace(key, device);
    }

    void HungUp(uint64_t key, std::vector<DeviceEvent>& events) {
        std::lock_guard lock(mutex_);
        auto it = watched_.find(key);
        if (it == watched_.end())
            return;
        // The descriptor leaves the epoll set so a lasting hang-up is not reported again.
        epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second->Fd(), nullptr);
        it->second->MarkGone();
        // A hang-up's removal event carries the device rather than a path.
        events.push_back(DeviceEvent{false, {}, it->second});
        watched_.erase(it);
    }

    void WatchFolderOrParent() {
        if (inotify_ < 0)
            return;
        // Covers entries arriving and leaving by creation, deletion or rename, and the folder
        // itself being deleted or moved.
        folderWatch_ = inotify_add_watch(inotify_, folder_.c_str(),
                                         IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                                             IN_MOVE_SELF | IN_ONLYDIR);
        // When the folder is absent, its parent is watched for the folder to appear, with at most
        // one parent watch in place.
        if (folderWatch_ >= 0 || parentWatch_ >= 0)
            return;
        parentWatch_ = inotify_add_watch(inotify_, ParentOf(folder_).c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    }

    static std::string ParentOf(const std::string& path) {
        const auto slash = path.find_last_of('/');
        // "/tmp/sims" gives "/tmp"; a name without a slash gives ".".
        return slash == std::string::npos ? "." : path.substr(0, slash);
    }

    void ReadInotify(std::vector<DeviceEvent>& events) {
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        // Reads until the non-blocking descriptor is empty; a read error ends the loop as well.
        while ((got = read(inotify_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                OnInotify(*ev, events);
                // Each record is a header followed by len bytes of NUL-padded name, so the next
                // record starts after both.
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }

    void OnInotify(const inotify_event& ev, std::vector<DeviceEvent>& events) {
        // len 0 marks an event on the watched directory itself, which has no name.
        const std::string name = ev.len ? ev.name : "";
        if (ev.wd == folderWatch_) {
            // IN_IGNORED comes when the kernel drops the watch, as it does after the folder is
            // deleted.
            if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                FolderGone(events);
                return;
            }
            const bool arrived = (ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
            // Other names, and all events while the folder fails IsPrivateFolder, are dropped, as
            // are arrivals IsForeignEntry rejects; removals skip that check, since the entry is
            // gone by then.
            if (!IsDriveSocketName(name) || !IsPrivateFolder(folder_) || (arrived && IsForeignEntry(folder_ + "/" + name)))
                return;
            // Arrivals and removals from the folder carry the socket's path and no device.
            events.push_back(DeviceEvent{arrived, folder_ + "/" + name, nullptr});
            return;
        }
        // The parent saw an entry named like the folder: for the folder "/tmp/sims", the creation
        // of "sims" in "/tmp" matches.
        if (ev.wd == parentWatch_ && !name.empty() && folder_ == ParentOf(folder_) + "/" + name) {
            inotify_rm_watch(inotify_, parentWatch_);
            parentWatch_ = -1;
            // The folder is watched again and everything already in it is reported as arriving,
            // since sockets may have been made before the new watch was in place.
            WatchFolderOrParent();
            for (auto& path : ListPresent())
                events.push_back(DeviceEvent{true, path, nullptr});
        }
    }

    // Every watched device is reported gone, since its socket went with the folder; watching falls
    // back to the parent unless the folder exists again by then.
    void FolderGone(std::vector<DeviceEvent>& events) {
        if (folderWatch_ >= 0)
            inotify_rm_watch(inotify_, folderWatch_);
        folderWatch_ = -1;
        std::lock_guard lock(mutex_);
        for (auto& [key, device] : watched_) {
            epoll_ctl(epoll_, EPOLL_CTL_DEL, device->Fd(), nullptr);
            device->MarkGone();
            events.push_back(DeviceEvent{false, {}, device});
        }
        watched_.clear();
        WatchFolderOrParent();
    }

    const std::string folder_;
    int epoll_ = -1;
    int inotify_ = -1;
    // -1 while no watch is in place, as for parentWatch_.
    int folderWatch_ = -1;
    int parentWatch_ = -1;
    std::mutex mutex_;  // watched_
    // Keys handed out by Watch begin at 1, leaving 0 to kInotifyKey.
    uint64_t nextKey_ = 0;
    // Devices by epoll key; the pointers are not owned, and each entry leaves through Unwatch,
    // HungUp or FolderGone.
    std::unordered_map<uint64_t, SimDevice*> watched_;
};

void SimDevice::Close() {
    std::call_once(closed_, [this] {
        // Unwatching first keeps the shutdown of the connection below from coming back as a
        // hang-up event.
        backend_.Unwatch(this);
        connection_->Shutdown();
    });
}

}  // namespace

std::unique_ptr<Backend> MakeSimBackend(const std::string& folder) { return std::make_unique<SimBackend>(folder); }

}  // namespace veldrix
