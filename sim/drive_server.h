#pragma once
// The socket side of veldrix-sim: every plugged drive listens on a SOCK_SEQPACKET socket in the
// folder, each connection of the library is bound to the device or to one pipe, and requests are
// answered from the drive (sim_drive.h). One thread, one epoll loop; a read the drive cannot answer
// yet waits on its connection and is tried again after every request to that drive and on timers.
// Drive time moves on in steps of at most a bounded stretch of real time, and only the drives whose
// wake-up is due are advanced in a step; the time reached is published in the folder
// (veldrix/sim_clock.h), so programs wait in drive time and a simulator that falls behind slows its
// drives' time instead of letting the host's waits end early.
// A control socket ".ctl-<pid>" in the folder takes the ctl commands (unplug, plug, fault, loader,
// flash-dump, list).
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_drive.h"
#include "veldrix/sim_clock.h"

namespace drivesim {

class DriveServer {
public:
    // `lockstep`: drive time moves only while a program waits for it or a read is outstanding.
    DriveServer(std::string folder, double timeScale, bool lockstep = false);
    ~DriveServer();
    DriveServer(const DriveServer&) = delete;
    DriveServer& operator=(const DriveServer&) = delete;

    // Prepares the folder (mode 0700), the event loop, the signals and the control socket.
    // Empty on success, else why not.
    std::string Start();
    // Adds a drive and plugs it in. Empty on success, else why not (e.g. its name is taken).
    std::string AddDrive(std::unique_ptr<SimDrive> drive);
    // Serves until SIGTERM or SIGINT, then removes every drive. Returns the exit code.
    int Run();

    // The ctl commands; each returns "ok" or a message.
    std::string Command(const std::string& line);

private:
    struct PendingRead {
        uint32_t tag;
        uint32_t length;
        double notBefore;  // drive time
    };
    struct Drive;
    struct Connection {
        int fd = -1;
        Drive* drive = nullptr;
        enum class Kind { Unbound, Device, Pipe } kind = Kind::Unbound;
        PipeAddress pipe;
        std::deque<PendingRead> reads;
    };
    struct Drive {
        std::unique_ptr<SimDrive> sim;
        std::string path;
        int listener = -1;
        std::vector<int> connections;
    };

    double Now() const { return driveNow_; }
    // Moves drive time on by the real time since the last step (veldrix/sim_clock.h bounds it).
    void Step();
    // Advances the drives whose wake-up is due and answers their due reads, for at most a short
    // budget of real time (drives left over lag, and drive time waits for them); false when a
    // signal to stop came meanwhile.
    bool AdvanceDue();
    void Publish();
    // Lockstep: the drive time the simulator may move on to now.
    double LockstepLimit() const;
    std::string Plug(Drive& drive);
    void Unplug(Drive& drive);
    Drive* FindDrive(const std::string& name);
    void Accept(Drive& drive);
    void Receive(Connection& connection);
    void Handle(Connection& connection, const uint8_t* record, size_t size);
    void HandlePipe(Connection& connection, uint16_t op, uint32_t tag, uint32_t length, uint32_t arg,
                    std::vector<uint8_t> data);
    void Reply(Connection& connection, uint16_t op, uint16_t status, uint32_t tag, uint32_t arg = 0,
               const std::vector<uint8_t>& data = {});
    void CloseConnection(int fd);
    void ServeReads(Drive& drive);
    int NextTimeoutMs();
    void AcceptControl();
    void Watch(int fd);

    const std::string folder_;
    const double timeScale_;
    const bool lockstep_;
    int epoll_ = -1;
    int signals_ = -1;
    int control_ = -1;
    std::string controlPath_;
    veldrix::simclock::Publisher clock_;
    double driveNow_ = 0;  // drive time, s
    int64_t lastStepNs_ = 0;  // real time up to which drive time has caught up
    int64_t stepNs_ = 0;      // real time of the last step
    bool behind_ = false;     // the last step could not catch up all
    bool lagging_ = false;    // drives due at the last step are not advanced yet
    size_t nextDrive_ = 0;    // where the next step starts advancing
    // The rate of drive time over the last window of real time.
    int64_t rateSinceNs_ = 0;
    double rateSinceDrive_ = 0;
    double rate_;
    std::vector<std::unique_ptr<Drive>> drives_;
    std::map<int, Drive*> listeners_;
    std::map<int, Connection> connections_;
    std::vector<uint8_t> buffer_;
    bool stopping_ = false;
};

// veldrix-sim ctl: sends `command` to every simulator with a control socket in `folder`; prints the
// answers. Returns 0 when one simulator carried it out.
int RunControlClient(const std::string& folder, const std::string& command);

}  // namespace drivesim
