#pragma once
// The program folder (the executable's folder, or --program-folder) and the folders derived from it.
#include <filesystem>

namespace kestrin {

// Fixes the program folder: `overrideFolder` when not empty, else the running executable's folder.
void SetProgramFolder(const std::filesystem::path& overrideFolder = {});
const std::filesystem::path& ProgramFolder();

// <program folder>/../graph, created when missing: every measurement, parameter and coefficient file.
std::filesystem::path GraphFolder();
// A file in the graph folder.
std::filesystem::path GraphFile(const char* name);
// <program folder>/graph, created when missing: the injection dumps.
std::filesystem::path InjectionDumpFolder();

}  // namespace kestrin
