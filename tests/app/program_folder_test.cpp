/*
 * Tests how the program folder is set and which folders derive from it; the first test builds and
 * removes its own tree under the temporary directory.
 */
#include "app/program_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

TEST(ProgramFolder, GraphFolderIsTheSiblingAndIsCreated) {
    const fs::path root = fs::temp_directory_path() / "kestrin_pf_test";
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    // The trailing empty element adds a separator, which ProgramFolder must drop to compare equal
    // to root/bin.
    SetProgramFolder(root / "bin" / "");
    EXPECT_EQ(ProgramFolder(), root / "bin");
    EXPECT_EQ(GraphFolder(), root / "graph");
    EXPECT_TRUE(fs::is_directory(root / "graph"));
    EXPECT_EQ(InjectionDumpFolder(), root / "bin" / "graph");
    fs::remove_all(root);
}

TEST(ProgramFolder, DefaultsToTheExecutablesFolder) {
    SetProgramFolder();
    EXPECT_TRUE(fs::exists(ProgramFolder() / "test_app"));
}

}  // namespace
}  // namespace kestrin
