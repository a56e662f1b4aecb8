/*
 * Serves simulated drives over Unix sequenced-packet sockets in a private folder, one listening
 * socket per drive, named after it. Each connection binds either to the drive as a device (control
 * transfers) or to one pipe. Its records are decoded as wire headers and handed to the drive's
 * SimDrive, and pipe reads queue until they are due and the firmware has data. Run loops on epoll:
 * each pass moves the drive clock on from scaled real time (Step), advances the firmware that is
 * due (AdvanceDue), publishes the clock, then handles socket events. Start must succeed before
 * AddDrive and Run. A control socket takes one-line text commands, which RunControlClient sends to
 * every simulator in the folder.
 */
#include "sim/drive_server.h"

#include <dirent.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

#include "veldrix/sim_folder.h"
#include "veldrix/sim_wire.h"

namespace drivesim {
namespace {

using veldrix::simwire::Header;
namespace wire = veldrix::simwire;

namespace simclock = veldrix::simclock;

// Real time over which the published rate of drive time is measured.
constexpr int64_t kRateWindowNs = 500'000'000;
// Real time a step spends advancing drives before it serves the host's requests again.
constexpr int64_t kAdvanceBudgetNs = 2'000'000;

// Fails when the path and its terminating NUL do not fit in sun_path; the copy takes the NUL
// along, over an address zeroed first.
bool MakeAddress(const std::string& path, sockaddr_un& address) {
    if (path.size() >= sizeof address.sun_path)
        return false;
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Gives back a blocking connected socket only when its peer passes PeerIsThisUser; any other
// outcome closes the socket and yields -1, so a stale socket file with no listener counts as
// absent.
int ConnectTo(const std::string& path) {
    sockaddr_un address;
    if (!MakeAddress(path, address))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && veldrix::PeerIsThisUser(fd))
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// A listening socket that appears at `path` only once it listens: bound under a dot name (which the
// library ignores), then renamed into place, so an arrival can always be connected to.
int ListenAt(const std::string& folder, const std::string& path, std::string& error) {
    const std::string hidden = folder + "/.listen-" + std::to_string(getpid());
    sockaddr_un address;
    // Both names are checked before anything is created, so a too-long path fails with no hidden
    // file left behind.
    if (!MakeAddress(hidden, address) || !MakeAddress(path, address)) {
        error = "socket path too long: " + path;
        return -1;
    }
    // The second check left `path` in the address, and the bind needs the hidden name.
    MakeAddress(hidden, address);
    // A hidden name left by an earlier process with the same pid would make the bind fail as in
    // use.
    unlink(hidden.c_str());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The rename replaces whatever file sits at `path`, including a dead socket; on any failure
    // the descriptor is closed and the hidden name removed.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
        rename(hidden.c_str(), path.c_str()) != 0) {
        error = "cannot listen at " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        unlink(hidden.c_str());
        return -1;
    }
    return fd;
}

constexpr const char* kControlUsage =
    "usage: unplug NAME | plug NAME | fault NAME FAULTS | loader NAME KNOBS | flash-dump NAME FILE | list | time";

// What follows the command and the drive's name: a file name, blanks inside it kept.
std::string FileArgument(const std::string& line) {
    // Example: "flash-dump d1 my file.bin  " yields "my file.bin". With nothing after the name,
    // find_last_not_of gives npos, npos + 1 wraps to 0, and the result is empty.
    std::istringstream in(line);
    std::string command, drive, rest;
    in >> command >> drive >> std::ws;
    std::getline(in, rest);
    return rest.substr(0, rest.find_last_not_of(" \t\r\n") + 1);
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

}  // namespace

// The buffer holds a header plus the largest payload, so one recv takes any whole record; the
// measured rate starts at the time scale until a window has passed.
DriveServer::DriveServer(std::string folder, double timeScale, bool lockstep)
    : folder_(std::move(folder)), timeScale_(timeScale), lockstep_(lockstep), rate_(timeScale), buffer_(sizeof(Header) + wire::kMaxPayload) {}

// Unplugging removes every drive's socket file and breaks its connections before the control
// socket and its file go.
DriveServer::~DriveServer() {
    for (auto& drive : drives_)
        Unplug(*drive);
    if (control_ >= 0) {
        close(control_);
        unlink(controlPath_.c_str());
    }
    for (int fd : {epoll_, signals_})
        if (fd >= 0)
            close(fd);
}

// Each call moves driveNow_ on by at most one capped step and keeps lastStepNs_ as the real time
// already accounted for.
void DriveServer::Step() {
    const int64_t real = simclock::MonotonicNs();
    // Real time beyond what one step may catch up is let go: the drives' time slows instead.
    lastStepNs_ = std::max(lastStepNs_, real - simclock::kMaxStepRealNs);
    // lagging_ comes from the last AdvanceDue that ran out of its budget; drive time stands still,
    // and behind_ makes the next epoll wait return at once.
    if (lagging_) {
        // Drives not yet advanced to the last step: drive time waits for them.
        stepNs_ = real;
        behind_ = true;
        return;
    }
    // Example: 10 ms of real time at scale 2 asks for 0.02 s of drive time; if that exceeds
    // kMaxStepDriveNs, the step is capped and behind_ is set.
    const double wanted = static_cast<double>(real - lastStepNs_) * 1e-9 * timeScale_;
    double step = std::min(wanted, static_cast<double>(simclock::kMaxStepDriveNs) * 1e-9);
    behind_ = step < wanted;
    if (lockstep_) {
        // In lockstep, drive time never passes the limit and never goes back; a zero step also
        // clears behind_.
        step = std::clamp(LockstepLimit() - driveNow_, 0.0, step);
        behind_ = behind_ && step > 0;
        if (step == 0)
            lastStepNs_ = real;  // time no one waits for is not kept to catch up
    }
    driveNow_ += step;
    // When behind, only the real time the step covered is consumed: a 0.01 s step at scale 2 moves
    // lastStepNs_ by 5,000,000 ns, and the rest is caught up on later steps.
    lastStepNs_ = behind_ ? lastStepNs_ + static_cast<int64_t>(step / timeScale_ * 1e9) : real;
    stepNs_ = real;
    // The rate is drive seconds per real second over windows of at least half a second.
    if (real - rateSinceNs_ >= kRateWindowNs) {
        rate_ = (driveNow_ - rateSinceDrive_) / (static_cast<double>(real - rateSinceNs_) * 1e-9);
        rateSinceNs_ = real;
        rateSinceDrive_ = driveNow_;
    }
}

// A waiting read on any connection lets drive time run freely. Otherwise it stops at what the
// published clock reports was waited for, converted from nanoseconds to seconds.
double DriveServer::LockstepLimit() const {
    for (const auto& [fd, connection] : connections_)
        if (!connection.reads.empty())
            return INFINITY;
    return static_cast<double>(clock_.WaitedFor()) * 1e-9;
}

void DriveServer::Publish() { clock_.Publish(std::llround(driveNow_ * 1e9), stepNs_, rate_, lagging_); }

// Visits drives in turn from nextDrive_, advancing each whose wake-up (a negative one means none)
// is due and serving its reads. It returns false only when SIGTERM or SIGINT is pending.
bool DriveServer::AdvanceDue() {
    const int64_t until = simclock::MonotonicNs() + kAdvanceBudgetNs;
    sigset_t pending;
    lagging_ = false;
    // Round robin from where the last step stopped, so every drive gets its turn.
    for (size_t n = 0; n < drives_.size(); ++n) {
        Drive& drive = *drives_[(nextDrive_ + n) % drives_.size()];
        if (drive.listener < 0)
            continue;
        Firmware& firmware = drive.sim->CurrentFirmware();
        const double wakeup = firmware.NextWakeup();
        if (wakeup >= 0 && wakeup <= driveNow_) {
            // The budget is checked only before advancing a due drive, and the position is kept
            // only when it runs out; otherwise the next call starts again at the same drive.
            if (simclock::MonotonicNs() >= until) {
                // Out of time: host requests come first; the rest waits for the next step.
                nextDrive_ = (nextDrive_ + n) % drives_.size();
                lagging_ = true;
                return true;
            }
            firmware.Advance(driveNow_);
        }
        ServeReads(drive);
        // Many drives behind take long to catch up: a stop request is looked at between drives.
        if (sigpending(&pending) == 0 && (sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1))
            return false;
    }
    return true;
}

// Order matters: the folder must exist before the clock and sockets are made in it, and the
// signals are blocked before the signalfd is made so that a stop arrives as an event rather than
// killing the process.
std::string DriveServer::Start() {
    if (auto error = veldrix::PreparePrivateFolder(folder_); !error.empty())
        return error;
    if (auto error = clock_.Open(folder_, timeScale_, lockstep_); !error.empty())
        return error;
    lastStepNs_ = rateSinceNs_ = simclock::MonotonicNs();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signals_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    Watch(signals_);
    // RunControlClient finds control sockets by this ".ctl-" prefix; the pid keeps several
    // simulators in one folder apart.
    controlPath_ = folder_ + "/.ctl-" + std::to_string(getpid());
    std::string error;
    control_ = ListenAt(folder_, controlPath_, error);
    if (control_ < 0)
        return error;
    Watch(control_);
    return {};
}

void DriveServer::Watch(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    // Level-triggered EPOLLIN: a socket that still has data is reported again on the next wait.
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
}

// A name already served by this server is refused. A socket at the path that accepts a connection
// belongs to another live simulator, while a dead file is simply replaced when Plug renames over
// it.
std::string DriveServer::AddDrive(std::unique_ptr<SimDrive> sim) {
    if (FindDrive(sim->Name()))
        return "two drives are named " + sim->Name() + "; give one another name=";
    auto drive = std::make_unique<Drive>();
    drive->path = folder_ + "/" + sim->Name();
    drive->sim = std::move(sim);
    const int live = ConnectTo(drive->path);
    if (live >= 0) {
        close(live);
        return "a drive named " + drive->sim->Name() + " is already served in " + folder_ + "; give it another name=";
    }
    if (auto error = Plug(*drive); !error.empty())
        return error;
    drives_.push_back(std::move(drive));
    return {};
}

// Already plugged answers "ok", which the plug command passes on. Otherwise the drive is reset, so
// a replugged drive starts fresh.
std::string DriveServer::Plug(Drive& drive) {
    if (drive.listener >= 0)
        return "ok";
    std::string error;
    drive.sim->Reset();
    drive.listener = ListenAt(folder_, drive.path, error);
    if (drive.listener < 0)
        return error;
    listeners_[drive.listener] = &drive;
    Watch(drive.listener);
    return {};
}

// Pulls the plug: the socket disappears and every connection breaks, so transfers in flight fail.
void DriveServer::Unplug(Drive& drive) {
    if (drive.listener < 0)
        return;
    unlink(drive.path.c_str());
    listeners_.erase(drive.listener);
    close(drive.listener);
    drive.listener = -1;
    // Iterates over a copy, because CloseConnection erases from drive.connections.
    for (int fd : std::vector<int>(drive.connections))
        CloseConnection(fd);
}

DriveServer::Drive* DriveServer::FindDrive(const std::string& name) {
    for (auto& drive : drives_)
        if (drive->sim->Name() == name)
            return drive.get();
    return nullptr;
}

// The listener is non-blocking, so the loop takes every waiting connection and ends when accept4
// fails; peers of another user are closed.
void DriveServer::Accept(Drive& drive) {
    for (;;) {
        const int fd = accept4(drive.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (!veldrix::PeerIsThisUser(fd)) {
            close(fd);
            continue;
        }
        Connection& connection = connections_[fd];
        connection.fd = fd;
        connection.drive = &drive;
        drive.connections.push_back(fd);
        Watch(fd);
    }
}

// An fd unknown to connections_ is ignored; otherwise it leaves its drive's list, the epoll set
// and the map together.
void DriveServer::CloseConnection(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end())
        return;
    auto& list = it->second.drive->connections;
    list.erase(std::remove(list.begin(), list.end(), fd), list.end());
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    connections_.erase(it);
}

// Each recv takes one whole record. EAGAIN ends the loop, EINTR retries, and end of stream or any
// other error closes the connection.
void DriveServer::Receive(Connection& connection) {
    const int fd = connection.fd;
    for (;;) {
        const ssize_t got = recv(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            CloseConnection(fd);
            return;
        }
        Handle(connection, buffer_.data(), static_cast<size_t>(got));
        // Handle can unplug the drive, which frees `connection`; the map is checked before
        // touching it again.
        if (connections_.count(fd) == 0)
            return;  // the drive was unplugged while handling
    }
}

void DriveServer::Reply(Connection& connection, uint16_t op, uint16_t status, uint32_t tag, uint32_t arg,
                        const std::vector<uint8_t>& data) {
    const Header header{op, status, tag, static_cast<uint32_t>(data.size()), arg};
    const auto message = wire::Encode(header, data.data(), data.size());
    // MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE.
    send(connection.fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void DriveServer::Handle(Connection& connection, const uint8_t* record, size_t size) {
    Header request;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
    // A record that does not decode is dropped with no reply.
    if (!wire::Decode(record, size, request, payload, payloadSize))
        return;
    const int fd = connection.fd;
    Drive& drive = *connection.drive;
    SimDrive& sim = *drive.sim;
    // The firmware is brought to the present drive time before any request, so a write or read
    // sees the state of now.
    sim.CurrentFirmware().Advance(Now());
    std::vector<uint8_t> data(payload, payload + payloadSize);
    using Kind = Connection::Kind;
    switch (request.op) {
        case wire::kBindDevice:
            connection.kind = Kind::Device;
            Reply(connection, request.op, wire::kOk, request.tag);
            return;
        case wire::kBindPipe: {
            // Bits 8 to 15 of arg give the first byte of the pipe address and bits 0 to 7 the
            // second; a pipe the drive lacks is refused with kNoPipe and leaves the binding
            // unchanged.
            const PipeAddress pipe{static_cast<uint8_t>(request.arg >> 8), static_cast<uint8_t>(request.arg)};
            const bool present = sim.HasPipe(pipe);
            if (present) {
                connection.kind = Kind::Pipe;
                connection.pipe = pipe;
            }
            Reply(connection, request.op, present ? wire::kOk : wire::kNoPipe, request.tag);
            return;
        }
        case wire::kControl: {
            // The 8 setup bytes are copied into the fields in host byte order; the rest of the
            // payload is the OUT data.
            if (connection.kind != Kind::Device || data.size() < 8) {
                Reply(connection, request.op, wire::kBadRequest, request.tag);
                return;
            }
            veldrix::UsbSetup setup;
            setup.requestType = data[0];
            setup.request = data[1];
            std::memcpy(&setup.value, &data[2], 2);
            std::memcpy(&setup.index, &data[4], 2);
            std::memcpy(&setup.length, &data[6], 2);
            data.erase(data.begin(), data.begin() + 8);
            // For an OUT transfer the data must be exactly setup.length bytes long.
            if (!setup.IsIn() && data.size() != setup.length) {
                Reply(connection, request.op, wire::kBadRequest, request.tag);
                return;
            }
            // A setup the drive does not answer gets no reply, though waiting reads are still
            // served.
            if (!sim.Answers(setup))
                break;
            auto answer = sim.Control(setup, data);
            Reply(connection, request.op, answer ? wire::kOk : wire::kStall, request.tag, 0,
                  answer ? *answer : std::vector<uint8_t>{});
            break;
        }
        case wire::kResetDevice:
            sim.Reset();
            Reply(connection, request.op, wire::kOk, request.tag);
            break;
        default:
            if (connection.kind != Kind::Pipe) {
                Reply(connection, request.op, wire::kBadRequest, request.tag);
                return;
            }
            HandlePipe(connection, request.op, request.tag, request.length, request.arg, std::move(data));
            if (connections_.count(fd) == 0)
                return;  // unplugged: `connection` is gone
    }
    ServeReads(drive);
}

void DriveServer::HandlePipe(Connection& connection, uint16_t op, uint32_t tag, uint32_t length, uint32_t arg,
                             std::vector<uint8_t> data) {
    Drive& drive = *connection.drive;
    SimDrive& sim = *drive.sim;
    // The remove fault: a read or write that CountTransfer rejects unplugs the drive, so this
    // transfer and all others on it fail.
    if ((op == wire::kRead || op == wire::kWrite) && !sim.CountTransfer()) {
        Unplug(drive);  // the remove fault: this transfer fails as the drive leaves
        return;
    }
    switch (op) {
        case wire::kRead:
            // No reply carries more than the wire's payload: a longer read is refused, not buffered.
            if (length > wire::kMaxPayload) {
                Reply(connection, op, wire::kBadRequest, tag);
                return;
            }
            // A read waits at least the slow fault's milliseconds, counted in drive time, before
            // it can be answered.
            connection.reads.push_back(PendingRead{tag, length, Now() + sim.Faults().slowMs / 1000.0});
            return;
        case wire::kWrite: {
            const auto taken = sim.Write(connection.pipe, data);
            // The reply's arg carries the value Write returned; no value means a stall.
            Reply(connection, op, taken ? wire::kOk : wire::kStall, tag, taken.value_or(0));
            if (sim.Unplugged())
                Unplug(drive);  // the loader's unplug knob: the drive leaves after this write
            return;
        }
        case wire::kCancel: {
            auto& reads = connection.reads;
            // Cancel removes every queued read whose tag equals arg and sends no reply, not even
            // for the cancelled read.
            reads.erase(std::remove_if(reads.begin(), reads.end(), [arg](const PendingRead& r) { return r.tag == arg; }),
                        reads.end());
            return;
        }
        case wire::kAbort:
            // Every queued read is answered as aborted before the pipe is reset and the abort
            // itself acknowledged.
            for (const PendingRead& read : connection.reads)
                Reply(connection, wire::kRead, wire::kAborted, read.tag);
            connection.reads.clear();
            sim.CurrentFirmware().ResetPipe(connection.pipe);
            Reply(connection, op, wire::kOk, tag);
            return;
        case wire::kClearHalt:
            sim.CurrentFirmware().ResetPipe(connection.pipe);
            Reply(connection, op, wire::kOk, tag);
            return;
        default:
            Reply(connection, op, wire::kBadRequest, tag);
    }
}

// Answers, in order, every waiting read of the drive that is due and for which the drive has data.
void DriveServer::ServeReads(Drive& drive) {
    const double now = Now();
    // Works from a copy of the drive's connection list and looks each fd up again.
    for (int fd : std::vector<int>(drive.connections)) {
        auto it = connections_.find(fd);
        if (it == connections_.end())
            continue;
        Connection& connection = it->second;
        while (!connection.reads.empty() && connection.reads.front().notBefore <= now) {
            const PendingRead read = connection.reads.front();
            auto data = drive.sim->Read(connection.pipe, read.length);
            // When the firmware has nothing, that connection's queue stops, so later reads are
            // never answered ahead of an earlier one.
            if (!data)
                break;
            connection.reads.pop_front();
            Reply(connection, wire::kRead, wire::kOk, read.tag, 0, *data);
        }
    }
}

// Real milliseconds until the next due read or firmware wake-up, at most the heartbeat: the
// published clock must move on while programs wait on it.
int DriveServer::NextTimeoutMs() {
    // Returns real milliseconds until the next future wake-up or future due read, at most the
    // heartbeat, and 0 when behind.
    constexpr double kHeartbeatMs = simclock::kHeartbeatRealNs / 1e6;
    double next = -1;
    const double now = Now();
    // A read already due waits for data that only a request or a wake-up brings.
    const auto consider = [&next, now](double t) {
        if (t > now && (next < 0 || t < next))
            next = t;
    };
    for (auto& drive : drives_) {
        if (drive->listener < 0)
            continue;
        consider(drive->sim->CurrentFirmware().NextWakeup());
        for (int fd : drive->connections) {
            const auto& reads = connections_.at(fd).reads;
            // Reads are not counted when the no-reply fault is on, so the wait does not keep
            // waking for them.
            if (!reads.empty() && !drive->sim->Faults().noReply)
                consider(reads.front().notBefore);
        }
    }
    if (behind_)
        return 0;  // real time left to catch up
    if (next < 0)
        return static_cast<int>(kHeartbeatMs);
    // Drive time to real time: an event 0.01 s of drive time ahead at scale 0.5 is 20 ms away. The
    // value is rounded up so the wait does not end just short of it.
    const double realMs = (next - Now()) / timeScale_ * 1000.0;
    return static_cast<int>(std::clamp(std::ceil(realMs), 0.0, kHeartbeatMs));
}

int DriveServer::Run() {
    epoll_event events[32];
    while (!stopping_) {
        // Each pass waits, moves the clock, advances due drives, and publishes before handling the
        // events, so requests see the new drive time.
        const int n = epoll_wait(epoll_, events, 32, NextTimeoutMs());
        // Any epoll failure other than an interrupted wait ends Run with 1.
        if (n < 0 && errno != EINTR)
            return 1;
        Step();
        stopping_ = !AdvanceDue();
        Publish();
        for (int i = 0; i < n && !stopping_; ++i) {
            const int fd = events[i].data.fd;
            if (fd == signals_) {
                stopping_ = true;
            } else if (fd == control_) {
                AcceptControl();
            } else if (auto listener = listeners_.find(fd); listener != listeners_.end()) {
                Accept(*listener->second);
            } else if (auto connection = connections_.find(fd); connection != connections_.end()) {
                Receive(connection->second);
            }
        }
    }
    for (auto& drive : drives_)
        Unplug(*drive);
    return 0;
}

void DriveServer::AcceptControl() {
    for (;;) {
        // The control listener is non-blocking, so this takes every waiting connection; each
        // accepted one is blocking, with a one-second receive timeout.
        const int fd = accept4(control_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (!veldrix::PeerIsThisUser(fd)) {
            close(fd);
            continue;
        }
        char line[512];
        timeval tv{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // One record of at most 511 bytes is taken as the command and NUL-terminated; an empty or
        // timed-out receive gets no answer.
        const ssize_t got = recv(fd, line, sizeof line - 1, 0);
        if (got > 0) {
            line[got] = 0;
            const std::string answer = Command(line);
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        close(fd);
    }
}

// "list" and "time" take no drive; every other command needs a drive name as its second word, and
// a wrong word count gives the usage line.
std::string DriveServer::Command(const std::string& line) {
    const auto words = Words(line);
    if (words.size() == 1 && words[0] == "list") {
        std::string out;
        for (auto& drive : drives_) {
            const auto& spec = drive->sim->Spec();
            out += drive->sim->Name() + (drive->listener >= 0 ? " plugged" : " unplugged") +
                   " id=" + std::to_string(drive->sim->DeviceId()) + " set=" + spec.set + "\n";
        }
        return out;
    }
    if (words.size() == 1 && words[0] == "time") {
        char out[160];
        std::snprintf(out, sizeof out, "drive_time %.6f s scale %g rate %.6g\n", driveNow_, timeScale_, rate_);
        return out;
    }
    if (words.size() < 2)
        return kControlUsage;
    Drive* drive = FindDrive(words[1]);
    if (!drive)
        return "no drive named " + words[1];
    if (words[0] == "unplug" && words.size() == 2) {
        Unplug(*drive);
        return "ok";
    }
    if (words[0] == "plug" && words.size() == 2) {
        auto error = Plug(*drive);
        return error.empty() ? "ok" : error;
    }
    if (words[0] == "fault" && words.size() == 3) {
        auto error = ParseFaults(words[2], drive->sim->Faults());
        return error.empty() ? "ok" : error;
    }
    if (words[0] == "loader" && words.size() == 3) {
        auto error = ParseLoaderFaults(words[2], drive->sim->Loader().faults());
        return error.empty() ? "ok" : error;
    }
    if (words[0] == "flash-dump" && words.size() >= 3) {
        // The file name comes from the raw line, so blanks inside it survive the word split.
        const std::string file = FileArgument(line);
        return drive->sim->Loader().SaveState(file) ? "ok" : "cannot write " + file;
    }
    return kControlUsage;
}

// Sends the command to every control socket in the folder and collects the answers; sockets that
// refuse the connection are skipped.
int RunControlClient(const std::string& folder, const std::string& command) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        std::fprintf(stderr, "veldrix-sim ctl: cannot open %s: %s\n", folder.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<std::string> answers;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, ".ctl-", 5) != 0)
            continue;
        const int fd = ConnectTo(folder + "/" + entry->d_name);
        if (fd < 0)
            continue;  // left behind by a simulator that was killed
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char answer[8192];
        ssize_t got = -1;
        if (send(fd, command.data(), command.size(), MSG_NOSIGNAL) >= 0)
            got = recv(fd, answer, sizeof answer - 1, 0);
        close(fd);
        if (got >= 0)
            answers.emplace_back(answer, static_cast<size_t>(got));
    }
    closedir(dir);
    if (answers.empty()) {
        std::fprintf(stderr, "veldrix-sim ctl: no simulator runs in %s\n", folder.c_str());
        return 1;
    }
    // For list and time, every answer is printed and any answer counts as success; for other
    // commands, success needs at least one simulator to answer "ok", and otherwise the first
    // answer is shown as the error.
    const bool list = command == "list" || command == "time";
    bool done = false;
    for (const auto& answer : answers) {
        if (list)
            std::fputs(answer.c_str(), stdout);
        done = done || list || answer == "ok";
    }
    if (!done)
        std::fprintf(stderr, "veldrix-sim ctl: %s\n", answers.front().c_str());
    return done ? 0 : 1;
}

}  // namespace drivesim
