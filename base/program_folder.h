#pragma once
// The program folder and the folders derived from it. Which folder it is, first rule that applies:
//   1. --program-folder DIR;
//   2. the program's setting (kestrin keeps one; kestrin-cli has none);
//   3. a program run from the build tree (its executable lies in the folder this build put its
//      executables in): the executable's folder, so the graph folder is the build tree's `graph`;
//   4. an installed program, wherever its root: the per-user `$XDG_DATA_HOME/kestrin/bin`
//      (`~/.local/share` when XDG_DATA_HOME is unset or not absolute), so the graph folder is
//      `$XDG_DATA_HOME/kestrin/graph` and no program writes beside a shared executable.
#include <filesystem>
#include <functional>
#include <string>

namespace kestrin {

// Everything the choice of the program folder depends on.
struct ProgramFolderInputs {
    std::filesystem::path option;            // --program-folder; empty when not given
    std::filesystem::path setting;           // the program's setting; empty when none
    std::filesystem::path executableFolder;  // the running executable's folder (symbolic links resolved)
    std::filesystem::path buildBinFolder;    // where this build put its executables
    std::string xdgDataHome;                 // $XDG_DATA_HOME; empty when unset
    std::filesystem::path home;              // the user's home folder
};

// The program folder the rules above give, absolute and without a trailing separator.
std::filesystem::path ChooseProgramFolder(const ProgramFolderInputs& in);

// The inputs of this process: its executable, this build's bin folder, the environment, the
// user's home folder (HOME, else the password database).
ProgramFolderInputs ThisProcessInputs(const std::filesystem::path& option, const std::filesystem::path& setting);

// The running executable's folder (the working directory when /proc/self/exe cannot be read).
std::filesystem::path ExecutableFolder();

// The line a program shows when it has made the graph folder: "graph folder created: PATH".
std::string GraphFolderCreatedLine(const std::filesystem::path& graphFolder);

class ProgramFolder {
public:
    // Called with the graph folder each time GraphFolder() had to make it.
    using CreatedNotice = std::function<void(const std::filesystem::path& graphFolder)>;

    // The program folder of this process: `option` (--program-folder) when not empty, else the
    // setting, else the build-tree or installed rule.
    explicit ProgramFolder(const std::filesystem::path& option = {}, const std::filesystem::path& setting = {});

    // Set once, before other threads use the folder; the notice may then come on any thread that
    // asks for the graph folder.
    void NotifyGraphFolderCreated(CreatedNotice notice) { notice_ = std::move(notice); }

    const std::filesystem::path& Path() const { return folder_; }
    // <program folder>/../graph, created when missing: every measurement, parameter and coefficient file.
    std::filesystem::path GraphFolder() const;
    // A file in the graph folder.
    std::filesystem::path GraphFile(const char* name) const;
    // <program folder>/graph, created when missing: the injection dumps.
    std::filesystem::path InjectionDumpFolder() const;

private:
    std::filesystem::path folder_;
    CreatedNotice notice_;
};

}  // namespace kestrin
