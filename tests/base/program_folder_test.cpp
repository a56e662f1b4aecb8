#include "base/program_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

TEST(ProgramFolder, GraphFolderIsTheSiblingAndIsCreated) {
    const fs::path root = fs::temp_directory_path() / "kestrin_pf_test";
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    const ProgramFolder folder(root / "bin" / "");
    EXPECT_EQ(folder.Path(), root / "bin");
    EXPECT_EQ(folder.GraphFolder(), root / "graph");
    EXPECT_TRUE(fs::is_directory(root / "graph"));
    EXPECT_EQ(folder.InjectionDumpFolder(), root / "bin" / "graph");
    fs::remove_all(root);
}

TEST(ProgramFolder, DefaultsToTheExecutablesFolder) {
    EXPECT_TRUE(fs::exists(ProgramFolder().Path() / "test_base"));
}

}  // namespace
}  // namespace kestrin
