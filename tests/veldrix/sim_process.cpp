/*
 * Runs the simulator and other programs as child processes for tests. WithPrivateSimFolder makes a
 * fresh folder, exports it in VELDRIX_SIM_DIR and initializes the library on it around the run.
 * SimFolder reads that variable back, so SimProcess and SimCtl, which pass it as --dir, depend on
 * it being set first. SimProcess waits for the simulator's first output line and, when destroyed,
 * stops it with SIGTERM before SIGKILL.
 */
#include "tests/veldrix/sim_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "veldrix/veldrix.h"

namespace kestrin::test {
namespace {

// Runs `args`; standard output (and error unless `keepErrors`) go to `outputFd` when >= 0.
pid_t Spawn(const std::vector<std::string>& args, int outputFd, const std::vector<std::string>& environment,
            bool keepErrors = false) {
    // execv wants mutable char pointers, so they point into a local copy made before fork.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The child is killed if the parent dies; the getppid check covers a parent that died
        // before prctl ran.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        if (outputFd >= 0) {
            dup2(outputFd, STDOUT_FILENO);
            if (!keepErrors)
                dup2(outputFd, STDERR_FILENO);
        }
        for (const auto& entry : environment)
            putenv(const_cast<char*>(entry.c_str()));
        execv(argv[0], argv.data());
        // 127 marks a program that could not be executed.
        _exit(127);
    }
    return pid;
}

// The simulator the tests start: the build's own, or KESTRIN_TEST_SIM_PROGRAM. A sanitizer run
// points that at the normal build's simulator: the drives stand for hardware outside the process
// under test, and an instrumented simulator cannot keep up with the tests' time scale.
std::string SimProgram() {
    const char* program = std::getenv("KESTRIN_TEST_SIM_PROGRAM");
    // An empty variable counts as unset.
    return program && *program ? program : VELDRIX_SIM_PROGRAM;
}

}  // namespace

std::string SimFolder() {
    const char* folder = std::getenv("VELDRIX_SIM_DIR");
    return folder ? folder : "";
}

int WithPrivateSimFolder(const std::function<int()>& run) {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in this buffer.
    std::string folder = std::string(base && *base ? base : "/tmp") + "/kestrin-test-sim-XXXXXX";
    if (!mkdtemp(folder.data())) {
        perror("mkdtemp");
        return 1;
    }
    setenv("VELDRIX_SIM_DIR", folder.c_str(), 1);  // for the programs the tests start
    int result = 1;
    // The tests run only when initialization succeeds, but Finalize and the folder removal always
    // happen.
    if (VELDRIX_Initialize(folder.c_str()))
        result = run();
    VELDRIX_Finalize();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

int PrivateSimMain(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return WithPrivateSimFolder([] { return RUN_ALL_TESTS(); });
}

SimProcess::SimProcess(const std::vector<std::string>& specs, const std::vector<std::string>& extra) {
    std::vector<std::string> args{SimProgram(), "--dir", SimFolder()};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const auto& spec : specs)
        args.insert(args.end(), {"--drive", spec});
    // The simulator prints one line once every drive listens.
    int ready[2];
    if (pipe(ready) != 0) {
        ADD_FAILURE() << "pipe";
        return;
    }
    // Standard output goes to the pipe while errors stay on the test's own stream.
    pid_ = Spawn(args, ready[1], {}, true);
    close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    bool line = false;
    // Reads byte by byte up to the first newline, waiting at most 10 s for each byte. End of file,
    // a read error or silence means the start failed.
    while (!line && poll(&p, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1)
        line = byte == '\n';
    close(ready[0]);
    if (!line) {
        ADD_FAILURE() << "veldrix-sim did not start";
        // Kill leaves pid_ at -1, so the destructor's Stop does nothing.
        Kill();
    }
}

SimProcess::~SimProcess() { Stop(); }

void SimProcess::Kill() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void SimProcess::Stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Checks every 5 ms; after about 5 s the simulator gets SIGKILL.
    for (int waited = 0; waitpid(pid_, nullptr, WNOHANG) == 0; waited += 5) {
        if (waited > 5000) {
            Kill();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

int SimCtl(const std::string& command) {
    std::vector<std::string> args{SimProgram(), "ctl", "--dir", SimFolder()};
    // Splits on single spaces, so "unplug drive1" becomes two arguments, and two spaces in a row
    // give an empty argument.
    for (size_t start = 0; start < command.size();) {
        const size_t end = command.find(' ', start);
        args.push_back(command.substr(start, end - start));
        start = end == std::string::npos ? command.size() : end + 1;
    }
    return RunProgram(args);
}

int RunProgram(const std::vector<std::string>& args, std::string* output, const std::vector<std::string>& environment) {
    int pipeFds[2] = {-1, -1};
    // Without output, the child writes to the test's own streams.
    if (output && pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = Spawn(args, output ? pipeFds[1] : -1, environment);
    if (output) {
        // Closing the write end lets read see end of file once the child exits.
        close(pipeFds[1]);
        char buffer[4096];
        ssize_t got;
        while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            output->append(buffer, static_cast<size_t>(got));
        close(pipeFds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is reported as 128 plus the signal number, so SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kestrin::test
