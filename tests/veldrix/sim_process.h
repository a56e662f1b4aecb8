#pragma once
// Test support: real veldrix-sim processes in a folder private to the test process.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/veldrix/library_events.h"

namespace kestrin::test {

// The test process's private simulator folder (VELDRIX_SIM_DIR, set by PrivateSimMain).
std::string SimFolder();

// Runs the tests with the library initialised on a new private simulator folder (also set as
// VELDRIX_SIM_DIR for the programs the tests start), so that the library and the simulators of
// this process see only each other; finalises the library and removes the folder at the end.
int PrivateSimMain(int argc, char** argv);
// The same for any test runner: `run` is called with the library initialised on the folder; its
// result is returned (1 when the folder or the library could not be set up).
int WithPrivateSimFolder(const std::function<int()>& run);

class SimProcess {
public:
    // Starts veldrix-sim with one --drive per spec (plus `extra` arguments) and waits until every
    // drive listens. Fails the test (ADD_FAILURE) when it does not come up.
    explicit SimProcess(const std::vector<std::string>& specs, const std::vector<std::string>& extra = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // SIGKILL now (the sockets stay behind, as after a crash).
    void Kill();
    // SIGTERM and wait: the drives are removed.
    void Stop();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// veldrix-sim ctl --dir <folder> <command...>: the exit code.
int SimCtl(const std::string& command);
// Runs a program and returns its exit code; its standard output and error go to `output`.
int RunProgram(const std::vector<std::string>& args, std::string* output = nullptr,
               const std::vector<std::string>& environment = {});

}  // namespace kestrin::test
