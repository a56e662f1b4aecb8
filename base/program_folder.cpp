#include "base/program_folder.h"

#include <system_error>

namespace kestrin {
namespace {

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::filesystem::path EnsureFolder(std::filesystem::path p) {
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    return p.lexically_normal();
}

}  // namespace

ProgramFolder::ProgramFolder(const std::filesystem::path& overrideFolder) {
    std::error_code ec;
    auto folder = overrideFolder.empty() ? ExecutableFolder() : std::filesystem::absolute(overrideFolder, ec);
    folder = folder.lexically_normal();
    if (folder.has_parent_path() && !folder.has_filename()) folder = folder.parent_path();  // "dir/" -> "dir"
    folder_ = folder;
}

std::filesystem::path ProgramFolder::GraphFolder() const { return EnsureFolder(folder_.parent_path() / "graph"); }

std::filesystem::path ProgramFolder::GraphFile(const char* name) const { return GraphFolder() / name; }

std::filesystem::path ProgramFolder::InjectionDumpFolder() const { return EnsureFolder(folder_ / "graph"); }

}  // namespace kestrin
