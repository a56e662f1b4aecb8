#pragma once
// Where the targets put the files they hand to file readers: memory-backed /dev/shm when there is one
// (a disk-backed /tmp makes file creation the slowest part of a run), named by the process.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::fuzz {

inline std::filesystem::path ScratchFile(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
    return folder / ("kestrin_fuzz_" + std::to_string(::getpid()) + "_" + name);
}

// A new folder of this user's under the temporary folder for a simulator's sockets; removed when the
// process ends normally (a fuzz target's run does).
inline std::string FolderRemovedAtExit(const std::string& prefix) {
    static std::vector<std::string> folders;
    std::string folder = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(folder.data())) std::abort();
    if (folders.empty())
        std::atexit([] {
            std::error_code ec;
            for (const std::string& f : folders) std::filesystem::remove_all(f, ec);
        });
    folders.push_back(folder);
    return folder;
}

}  // namespace kestrin::fuzz
