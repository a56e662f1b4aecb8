/*
 * Checks that ResolveDosPath maps a DOS-style name, with backslashes and any letter case, to the
 * file that exists under a folder. It also checks what ResolveDosPath gives when no file matches.
 * The fixture builds a scratch tree named by process id, with mixed-case names that include
 * both.inc and BOTH.inc, which differ only in case.
 */
#include "base/dos_path.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

class DosPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kestrin-dos-path-" + std::to_string(::getpid()));
        fs::create_directories(folder_ / "Include" / "Deep");
        for (const char* file : {"Include/Helper.inc", "Include/Deep/Last.INC", "both.inc", "BOTH.inc"})
            std::ofstream(folder_ / file) << "x";
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(DosPathTest, BackslashesAndLetterCaseResolveToTheFileOnDisk) {
    struct Case { const char* name; const char* expected; };
    // In the missing case the folders still resolve to their case on disk, while the last part is
    // kept as written with its backslash turned into a separator.
    for (const Case& c : {Case{"Include/Helper.inc", "Include/Helper.inc"},
                          Case{"include\\helper.inc", "Include/Helper.inc"},
                          Case{"INCLUDE\\DEEP\\last.inc", "Include/Deep/Last.INC"},
                          Case{".\\include\\Helper.INC", "./Include/Helper.inc"},
                          Case{"both.inc", "both.inc"},      // the exact name wins
                          Case{"Both.Inc", "BOTH.inc"},      // else the first in name order
                          Case{"include\\missing.inc", "Include/missing.inc"}})
        EXPECT_EQ(ResolveDosPath(folder_, c.name), folder_ / c.expected) << c.name;
}

}  // namespace
}  // namespace kestrin
