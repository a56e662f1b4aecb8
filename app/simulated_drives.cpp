#include "app/simulated_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/program_folder.h"
#include "veldrix/veldrix.h"

namespace kestrin {
namespace {

constexpr int kStartTimeoutMs = 10000;

pid_t g_simulator = -1;
std::string g_folder;

[[noreturn]] void Fail(int code, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    std::exit(code);
}

// Finalised at exit, before EndSimulator (registered earlier), so no drive leaves under the table.
void Initialize(const char* simulatorFolder) {
    if (!VELDRIX_Initialize(simulatorFolder))
        Fail(kExitFailed, "the device library is initialised already");
    std::atexit(VELDRIX_Finalize);
}

// Ends the simulator (it removes its sockets on SIGTERM) and the private folder.
void EndSimulator() {
    if (g_simulator > 0) {
        kill(g_simulator, SIGTERM);
        int status = 0;
        for (int waited = 0; waitpid(g_simulator, &status, WNOHANG) == 0; waited += 10) {
            if (waited >= 3000) {
                kill(g_simulator, SIGKILL);
                waitpid(g_simulator, &status, 0);
                break;
            }
            usleep(10000);
        }
        g_simulator = -1;
    }
    if (!g_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(g_folder, ignored);
    }
}

// Every private folder holds this file, locked while its run lives; the lock goes with the process,
// also when it is killed, so a folder whose lock can be taken was left behind.
constexpr char kLockName[] = ".kestrin-run";
constexpr char kFolderPrefix[] = "kestrin-sim-";
// A folder without its lock file yet is taken for left behind only when older than this.
constexpr auto kUnlockedGrace = std::chrono::minutes(1);

bool LeftBehind(const std::string& folder) {
    const int fd = open((folder + "/" + kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(folder, ec);
        return !ec && std::filesystem::file_time_type::clock::now() - written > kUnlockedGrace;
    }
    const bool unlocked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return unlocked;
}

// Removes the private folders of this user's runs that were killed (SIGKILL leaves them behind).
void ClearLeftBehind(const std::string& base) {
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string folder = base + "/" + entry->d_name;
        struct stat st {};
        if (std::strncmp(entry->d_name, kFolderPrefix, sizeof kFolderPrefix - 1) != 0 ||
            lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || !LeftBehind(folder))
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    closedir(dir);
}

std::string PrivateFolder() {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (!base || !*base)
        base = std::getenv("TMPDIR");
    if (!base || !*base)
        base = "/tmp";
    ClearLeftBehind(base);
    std::string pattern = std::string(base) + "/" + kFolderPrefix + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        Fail(kExitFailed, "cannot create a private folder in " + std::string(base));
    // Held open (and locked) until the process ends.
    const int lock = open((pattern + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0)
        Fail(kExitFailed, "cannot lock the private folder " + pattern);
    return pattern;
}

int CountDriveSockets(const std::string& folder) {
    int count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            count += entry->d_type == DT_SOCK && entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

pid_t SpawnSimulator(const SimulatorOptions& common, const std::string& folder) {
    const std::string program = (ExecutableFolder() / "veldrix-sim").string();
    std::vector<std::string> args{program, "--dir", folder, "--time-scale", std::to_string(common.timeScale)};
    if (!common.frameLog.empty())
        args.insert(args.end(), {"--frame-log", common.frameLog});
    for (const auto& spec : common.simulate)
        args.insert(args.end(), {"--drive", spec});
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the program
        if (getppid() != parent)
            _exit(1);
        // Out of the program's process group: a Ctrl+C in its terminal reaches the program alone,
        // which switches the drives off before the simulator ends with it.
        setpgid(0, 0);
        if (FILE* null = std::fopen("/dev/null", "w"))
            dup2(fileno(null), STDOUT_FILENO);
        execv(argv[0], argv.data());
        std::fprintf(stderr, "%s: cannot run %s\n", program_invocation_short_name, argv[0]);
        _exit(127);
    }
    if (pid < 0)
        Fail(kExitFailed, "cannot start veldrix-sim");
    return pid;
}

// Waits until the simulator listens for `count` drives; exits when it gave up.
void WaitForSockets(pid_t pid, const std::string& folder, int count) {
    for (int waited = 0; CountDriveSockets(folder) < count; waited += 5) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            g_simulator = -1;
            EndSimulator();
            const bool usage = WIFEXITED(status) && WEXITSTATUS(status) == 2;
            std::exit(usage ? kExitUsage : kExitFailed);
        }
        if (waited >= kStartTimeoutMs)
            Fail(kExitTimeout, "the simulated drives did not start within 10 s");
        usleep(5000);
    }
}

int PresentDrives() {
    std::vector<int32_t> opened;
    for (int32_t n = VELDRIX_OpenDevice(); n != -1; n = VELDRIX_OpenDevice())
        opened.push_back(n);
    for (int32_t n : opened)
        VELDRIX_CloseDevice(n);
    return static_cast<int>(opened.size());
}

// The drives were listening before the library was initialised; should one still be on its way
// in, take the arrivals until all are there.
void WaitForArrivals(int count) {
    const int fd = VELDRIX_GetEventDescriptor();
    for (int waited = 0; PresentDrives() < count; waited += 20) {
        if (waited >= kStartTimeoutMs)
            Fail(kExitTimeout, "the simulated drives did not arrive within 10 s");
        pollfd p{fd, POLLIN, 0};
        poll(&p, fd >= 0 ? 1 : 0, 20);
        VELDRIX_DispatchEvents();
    }
}

}  // namespace

const std::string& SimulatorFolder() { return g_folder; }

bool SimulatedDriveTime(DriveTime& time) {
    int64_t ns = 0;
    double scale = 1;
    if (VELDRIX_GetDriveTime(&ns, &scale, nullptr) == 0)
        return false;
    time = DriveTime{ns, scale};
    return true;
}

std::string TimeScaleNotice(const SimulatorOptions& options) {
    double scale = 0;
    if (!options.timeScaleGiven || VELDRIX_GetDriveTime(nullptr, &scale, nullptr) == 0 || scale == options.timeScale)
        return {};
    char text[160];
    std::snprintf(text, sizeof text, "the simulated drives run at time scale %g; --time-scale %g is not used", scale,
                  options.timeScale);
    return text;
}

void StartDeviceLibrary(const SimulatorOptions& common) {
    if (common.simulate.empty()) {
        Initialize(nullptr);
        return;
    }
    if (common.simulate.size() > VELDRIX_MAX_DEVICES)
        Fail(kExitUsage, "the device library holds at most " + std::to_string(VELDRIX_MAX_DEVICES) + " drives; " +
                             std::to_string(common.simulate.size()) + " were asked for");
    const std::string folder = PrivateFolder();
    g_folder = folder;
    std::atexit(EndSimulator);
    g_simulator = SpawnSimulator(common, folder);
    const int count = static_cast<int>(common.simulate.size());
    WaitForSockets(g_simulator, folder, count);
    Initialize(folder.c_str());
    WaitForArrivals(count);
}

}  // namespace kestrin
