// libFuzzer target: any bytes as a sequence file, loaded and run (sequence_run.h) with two simulated
// drives present (IDs 1 and 5, QVE), so the device and measurement words take their working paths.
// One veldrix-sim serves the whole run, started beside this program in a private folder and ended
// with it. Its drives run ten times faster than real time: the host's waits are cut short anyway,
// and the simulator must keep up even when an input has set the shortest sample period (10 µs, ten
// times the default's work); at a thousand it fell behind and answered only after most of a minute.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app_context.h"
#include "fuzz/sequence_run.h"
#include "veldrix/veldrix.h"

namespace {

namespace fs = std::filesystem;

int DriveSockets(const std::string& folder) {
    int count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) count += entry->d_type == DT_SOCK && entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Starts the simulator; it ends with this process.
void StartSimulator(const std::string& folder) {
    const std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "veldrix-sim").string();
    if (fork() == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), STDOUT_FILENO);
        execl(program.c_str(), program.c_str(), "--dir", folder.c_str(), "--time-scale", "10", "--drive",
              "id=1,set=QVE,noise=0", "--drive", "id=5,set=QVE,noise=0", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int waited = 0; DriveSockets(folder) < 2; waited += 10) {
        if (waited > 10000) {
            std::fprintf(stderr, "veldrix-sim did not start in %s\n", folder.c_str());
            std::exit(1);
        }
        usleep(10000);
    }
}

kestrin::Interpreter& MakeInterpreterWithDrives() {
    const std::string folder = kestrin::fuzz::FolderRemovedAtExit("kestrin-fuzz-sim");
    StartSimulator(folder);
    if (!VELDRIX_Initialize(folder.c_str())) std::abort();
    static kestrin::AppContext context;
    (void)context.devices.Attach();
    context.devices.RefreshDeviceTree();
    return *context.MakeInterpreter().release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kestrin::Interpreter& in = MakeInterpreterWithDrives();
    kestrin::fuzz::RunSequenceInput(in, data, size);
    return 0;
}
