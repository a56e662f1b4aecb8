/*
 * Checks ResultFile, which writes into a temporary file and replaces the target only on Commit. A
 * failed or uncommitted write leaves the earlier file as it was, with no temporary name left in
 * the folder, and Failure then gives the path with the system error text. LimitResultFileBytes
 * caps the bytes written, which acts as a full disk. The fixture destructor resets it to nullopt,
 * so a cap never reaches the next test. WriteResultFile applies the same rules to a whole text at
 * once. The file also checks ReadTextLines, which leaves out a last line that has no line end and
 * reports it as cut, and GroupedCount's comma grouping.
 */
#include "base/result_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/text_lines.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder holding a good earlier result, "old.txt".
class ResultFileTest : public ::testing::Test {
protected:
    ResultFileTest() : folder_(fs::temp_directory_path() / ("kestrin_rf_" + std::to_string(::getpid()))) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The earlier result each test must either keep or replace whole.
        std::ofstream(folder_ / "old.txt", std::ios::binary) << "good earlier result\r\n";
    }
    ~ResultFileTest() override {
        LimitResultFileBytes(std::nullopt);
        fs::remove_all(folder_);
    }
    // The names in the folder: no temporary file may stay behind.
    std::string Names() const {
        std::string names;
        // Each name ends with a space, so a folder holding one file gives exactly "old.txt ".
        for (const auto& entry : fs::directory_iterator(folder_)) names += entry.path().filename().string() + " ";
        return names;
    }

    fs::path folder_;
};

TEST_F(ResultFileTest, ACommittedFileReplacesTheOldOneWhole) {
    ResultFile file(folder_ / "old.txt");
    ASSERT_TRUE(file.Write("line 1\r\n"));
    ASSERT_TRUE(file.Write("line 2\r\n"));
    EXPECT_EQ(Contents(folder_ / "old.txt"), "good earlier result\r\n") << "nothing replaced before the commit";
    ASSERT_TRUE(file.Commit()) << file.Failure();
    EXPECT_EQ(Contents(folder_ / "old.txt"), "line 1\r\nline 2\r\n");
    EXPECT_EQ(Names(), "old.txt ");
}

// A full disk in the middle of the text, the writer given up before its commit, a folder that is
// not there: each leaves the old file as it was, no temporary file behind, and says why.
TEST_F(ResultFileTest, AFailureLeavesTheOldFileAsItWas) {
    {
        LimitResultFileBytes(10);
        ResultFile file(folder_ / "old.txt");
        EXPECT_TRUE(file.Write("0123456"));
        // 7 bytes are already in, and 6 more make 13, past the limit of 10, so this write fails
        // with no space left on the device.
        EXPECT_FALSE(file.Write("789abc")) << "the write that crosses the limit";
        EXPECT_FALSE(file.Write("more")) << "nothing after a failure";
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(file.Failure(), (folder_ / "old.txt").string() + ": No space left on device");
        LimitResultFileBytes(std::nullopt);
    }
    EXPECT_EQ(Contents(folder_ / "old.txt"), "good earlier result\r\n");
    {
        ResultFile file(folder_ / "old.txt");
        ASSERT_TRUE(file.Write("never committed\r\n"));
    }
    EXPECT_EQ(Contents(folder_ / "old.txt"), "good earlier result\r\n");
    std::string failure;
    EXPECT_FALSE(WriteResultFile(folder_ / "gone" / "new.txt", "text", &failure));
    // A missing parent folder makes the write fail up front, with the path and the system error
    // text.
    EXPECT_EQ(failure, (folder_ / "gone" / "new.txt").string() + ": No such file or directory");
    EXPECT_EQ(Names(), "old.txt ");
}

TEST_F(ResultFileTest, WholeFileWriteAndItsLimitAtZero) {
    ASSERT_TRUE(WriteResultFile(folder_ / "new.txt", "a\r\nb\r\n"));
    EXPECT_EQ(Contents(folder_ / "new.txt"), "a\r\nb\r\n");
    // A limit of 0 makes even a 3-byte write fail, and the earlier new.txt stays as written.
    LimitResultFileBytes(0);
    EXPECT_FALSE(WriteResultFile(folder_ / "new.txt", "c\r\n"));
    EXPECT_EQ(Contents(folder_ / "new.txt"), "a\r\nb\r\n");
}

TEST_F(ResultFileTest, ReadTextLinesLeavesOutALineCutShort) {
    struct Case {
        const char* text;
        size_t lines;
        bool cut;
    };
    // "#h\r\n1\t2\r\n3\t" keeps two lines and is cut because "3\t" has no end. "#h\n1\t2" shows
    // that a bare LF also ends a line. "\r\n" alone is one empty line, and an empty file has no
    // lines.
    for (const Case& c : {Case{"", 0, false}, Case{"#h\r\n1\t2\r\n", 2, false}, Case{"#h\r\n1\t2\r\n3\t", 2, true},
                          Case{"#h\n1\t2", 1, true}, Case{"\r\n", 1, false}}) {
        std::ofstream(folder_ / "f.txt", std::ios::binary | std::ios::trunc) << c.text;
        const auto read = ReadTextLines(folder_ / "f.txt");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->lines.size(), c.lines) << c.text;
        EXPECT_EQ(read->cut, c.cut) << c.text;
        if (c.lines > 0) EXPECT_EQ(read->lines.back().find('\r'), std::string::npos) << "CR LF ends taken off";
    }
    // A missing file gives no result at all rather than zero lines.
    EXPECT_FALSE(ReadTextLines(folder_ / "none.txt"));
}

TEST(GroupedCount, SeparatesThousands) {
    for (const auto& [n, text] : std::initializer_list<std::pair<long long, const char*>>{
             {0, "0"}, {999, "999"}, {1000, "1,000"}, {5673, "5,673"}, {16000, "16,000"}, {1234567, "1,234,567"}, {-1000, "-1,000"}})
        EXPECT_EQ(GroupedCount(n), text);
}

}  // namespace
}  // namespace kestrin
