/*
 * Keeps the program folder in a function-local static, fixed on first use from the executable's
 * link in /proc or from an override. The graph folders are derived from it and created on each
 * call.
 */
#include "app/program_folder.h"

#include <system_error>

namespace kestrin {
namespace {

std::filesystem::path& Folder() {
    static std::filesystem::path folder;
    return folder;
}

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read, the current directory is used instead.
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::filesystem::path EnsureFolder(std::filesystem::path p) {
    std::error_code ec;
    // Creation errors are ignored, and the normalized path is returned whether or not the folder
    // exists.
    std::filesystem::create_directories(p, ec);
    return p.lexically_normal();
}

}  // namespace

void SetProgramFolder(const std::filesystem::path& overrideFolder) {
    std::error_code ec;
    auto folder = overrideFolder.empty() ? ExecutableFolder() : std::filesystem::absolute(overrideFolder, ec);
    folder = folder.lexically_normal();
    if (folder.has_parent_path() && !folder.has_filename()) folder = folder.parent_path();  // "dir/" -> "dir"
    Folder() = folder;
}

const std::filesystem::path& ProgramFolder() {
    if (Folder().empty()) SetProgramFolder();
    return Folder();
}

// Example: a program folder of /opt/k/bin gives /opt/k/graph here, while the dump folder is
// /opt/k/bin/graph.
std::filesystem::path GraphFolder() { return EnsureFolder(ProgramFolder().parent_path() / "graph"); }

std::filesystem::path GraphFile(const char* name) { return GraphFolder() / name; }

std::filesystem::path InjectionDumpFolder() { return EnsureFolder(ProgramFolder() / "graph"); }

}  // namespace kestrin
