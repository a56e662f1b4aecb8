#include "base/program_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

// Set by the build to its own bin folder (CMAKE_RUNTIME_OUTPUT_DIRECTORY).
#ifndef KESTRIN_BUILD_BIN_FOLDER
#error "KESTRIN_BUILD_BIN_FOLDER must name the build's bin folder"
#endif

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// Absolute, normalised, and "dir/" taken as "dir".
fs::path Normalised(const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec).lexically_normal();
    if (p.has_parent_path() && !p.has_filename()) p = p.parent_path();
    return p;
}

// Compared as files, not as texts, so that a build tree reached through a symbolic link or a bind
// mount still counts; a build tree that no longer exists is no match.
bool IsBuildTreeRun(const ProgramFolderInputs& in) {
    if (in.buildBinFolder.empty() || in.executableFolder.empty()) return false;
    std::error_code ec;
    return fs::equivalent(in.executableFolder, in.buildBinFolder, ec);
}

// $XDG_DATA_HOME when absolute (the base directory rules ignore a relative one), else ~/.local/share.
fs::path DataHome(const ProgramFolderInputs& in) {
    const fs::path xdg = in.xdgDataHome;
    if (xdg.is_absolute()) return xdg;
    return in.home / ".local" / "share";
}

fs::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

}  // namespace

fs::path ChooseProgramFolder(const ProgramFolderInputs& in) {
    if (!in.option.empty()) return Normalised(in.option);
    if (!in.setting.empty()) return Normalised(in.setting);
    // Without a home folder there is no per-user place; the executable's folder is the one left.
    if (IsBuildTreeRun(in) || (!in.home.is_absolute() && !fs::path(in.xdgDataHome).is_absolute()))
        return Normalised(in.executableFolder);
    return Normalised(DataHome(in) / "kestrin" / "bin");
}

ProgramFolderInputs ThisProcessInputs(const fs::path& option, const fs::path& setting) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    return {option, setting, ExecutableFolder(), KESTRIN_BUILD_BIN_FOLDER, xdg ? xdg : "", HomeFolder()};
}

fs::path ExecutableFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    return exe.parent_path();
}

std::string GraphFolderCreatedLine(const fs::path& graphFolder) {
    return "graph folder created: " + graphFolder.string();
}

ProgramFolder::ProgramFolder(const fs::path& option, const fs::path& setting)
    : folder_(ChooseProgramFolder(ThisProcessInputs(option, setting))) {}

fs::path ProgramFolder::GraphFolder() const {
    const fs::path graph = (folder_.parent_path() / "graph").lexically_normal();
    std::error_code ec;
    // Only the call that made the folder sees true, so the notice comes once per creation.
    if (fs::create_directories(graph, ec) && notice_) notice_(graph);
    return graph;
}

fs::path ProgramFolder::GraphFile(const char* name) const { return GraphFolder() / name; }

fs::path ProgramFolder::InjectionDumpFolder() const {
    const fs::path dumps = folder_ / "graph";
    std::error_code ec;
    fs::create_directories(dumps, ec);
    return dumps;
}

}  // namespace kestrin
