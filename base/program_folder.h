#pragma once
// The program folder (the executable's folder, or --program-folder) and the folders derived from it.
#include <filesystem>

namespace kestrin {

class ProgramFolder {
public:
    // `overrideFolder` when not empty, else the running executable's folder.
    explicit ProgramFolder(const std::filesystem::path& overrideFolder = {});

    const std::filesystem::path& Path() const { return folder_; }
    // <program folder>/../graph, created when missing: every measurement, parameter and coefficient file.
    std::filesystem::path GraphFolder() const;
    // A file in the graph folder.
    std::filesystem::path GraphFile(const char* name) const;
    // <program folder>/graph, created when missing: the injection dumps.
    std::filesystem::path InjectionDumpFolder() const;

private:
    std::filesystem::path folder_;
};

}  // namespace kestrin
