#pragma once
// Where the targets put the files they hand to file readers: memory-backed /dev/shm when there is one
// (a disk-backed /tmp makes file creation the slowest part of a run), in a folder of the process's own.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::fuzz {

inline std::filesystem::path ScratchFolder() {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
}

// A new folder of this user's under the temporary folder (or, `inMemory`, the scratch folder), for a
// simulator's sockets or a program folder; removed when the process ends normally (a fuzz target's
// run does).
inline std::string FolderRemovedAtExit(const std::string& prefix, bool inMemory = false) {
    static std::vector<std::string> folders;
    const std::filesystem::path parent = inMemory ? ScratchFolder() : std::filesystem::temp_directory_path();
    std::string folder = (parent / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(folder.data())) std::abort();
    if (folders.empty())
        std::atexit([] {
            std::error_code ec;
            for (const std::string& f : folders) std::filesystem::remove_all(f, ec);
        });
    folders.push_back(folder);
    return folder;
}

// A file of this process's own scratch folder, removed with it at exit.
inline std::filesystem::path ScratchFile(const std::string& name) {
    static const std::filesystem::path folder = FolderRemovedAtExit("kestrin-fuzz", true);
    return folder / name;
}

}  // namespace kestrin::fuzz
