#pragma once
// Where the targets put the files they hand to file readers: memory-backed /dev/shm when there is one
// (a disk-backed /tmp makes file creation the slowest part of a run), named by the process.
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kestrin::fuzz {

inline std::filesystem::path ScratchFile(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
    return folder / ("kestrin_fuzz_" + std::to_string(::getpid()) + "_" + name);
}

}  // namespace kestrin::fuzz
