/*
 * Checks CheckRegularFile and ReadRegularFile against a byte bound. Only regular files up to the
 * bound are accepted: FIFOs, devices and folders are refused as not regular, larger files as too
 * large, and absent files as not openable. Both functions return the same status in each case.
 * ReadRegularFile replaces its output string and leaves it empty on refusal. A symbolic link is
 * judged by what it points to.
 */
#include "base/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kestrin_regular_file_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path Write(const char* name, const std::string& contents) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    fs::path folder_;
};

// What is refused and why. Without O_NONBLOCK the FIFO (no writer) would hold open() up for ever;
// reading /dev/zero would never end.
TEST_F(RegularFileTest, OnlyRegularFilesWithinTheBoundAreRead) {
    const fs::path fifo = folder_ / "pipe.seq";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sparse = folder_ / "huge.seq";
    std::ofstream(sparse).close();
    // resize_file extends the empty file with zero bytes to 101. The check must reject it by size
    // alone, while the 100-byte file below is read whole.
    fs::resize_file(sparse, 101);  // one byte over the bound below
    const struct {
        const char* name;
        fs::path path;
        FileReadStatus status;
        std::string contents;
    } cases[] = {
        {"a file", Write("a.seq", "start;\nend;\n"), FileReadStatus::kOk, "start;\nend;\n"},
        {"an empty file", Write("empty.seq", ""), FileReadStatus::kOk, ""},
        {"exactly the bound", Write("full.seq", std::string(100, 'x')), FileReadStatus::kOk, std::string(100, 'x')},
        {"one byte over", sparse, FileReadStatus::kTooLarge, ""},
        {"a FIFO", fifo, FileReadStatus::kNotRegular, ""},
        {"a device", "/dev/zero", FileReadStatus::kNotRegular, ""},
        {"a folder", folder_, FileReadStatus::kNotRegular, ""},
        {"missing", folder_ / "missing.seq", FileReadStatus::kCannotOpen, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckRegularFile(c.path, 100), c.status);
        // Preset so the case shows that a refused read clears the output and a good read replaces
        // it rather than appending.
        std::string contents = "left over";
        EXPECT_EQ(ReadRegularFile(c.path, 100, contents), c.status);
        EXPECT_EQ(contents, c.contents);
    }
    // FileReadProblem gives the message text for a status.
    EXPECT_STREQ(FileReadProblem(FileReadStatus::kNotRegular), "not a regular file");
}

// A symbolic link to a FIFO is judged by what it opens, not by its name.
TEST_F(RegularFileTest, ALinkIsJudgedByWhatItOpens) {
    const fs::path fifo = folder_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, folder_ / "link.seq");
    fs::create_symlink(Write("real.seq", "x"), folder_ / "good.seq");
    // The link's own name ends in .seq, but it opens the FIFO, so it is refused as not regular.
    EXPECT_EQ(CheckRegularFile(folder_ / "link.seq", 100), FileReadStatus::kNotRegular);
    EXPECT_EQ(CheckRegularFile(folder_ / "good.seq", 100), FileReadStatus::kOk);
}

}  // namespace
}  // namespace kestrin
