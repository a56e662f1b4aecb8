// Every script test (those in tests/scripts and the examples beside a tests/scripts/NAME.out) and
// every fuzz corpus input through the compiled lines and through the token walk alone: the same
// output, errors, final line and variable values. The runs use a program folder of the test's own,
// so that the sweeps of the measurement scripts leave their files there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/walk_oracle.h"

namespace kestrin::test {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLines = 300000;

std::vector<fs::path> Inputs() {
    std::vector<fs::path> found;
    for (const char* folder : {"tests/scripts", "fuzz/corpus"})
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(KESTRIN_SOURCE_DIR) / folder))
            if (entry.path().extension() == ".seq") found.push_back(entry.path());
    const fs::path source(KESTRIN_SOURCE_DIR);
    for (const auto& entry : fs::directory_iterator(source / "examples"))
        if (entry.path().extension() == ".seq" &&
            fs::exists(source / "tests/scripts" / entry.path().filename().replace_extension(".out")))
            found.push_back(entry.path());
    return found;
}

// A scratch folder for one test, removed when it ends.
class ScratchFolder {
public:
    ScratchFolder() : path_(fs::temp_directory_path() / ("kestrin_diff_" + std::to_string(::getpid()))) {
        fs::create_directories(path_);
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

void ExpectSameRuns(const fs::path& path, const ScratchFolder& scratch) {
    const fs::path program = scratch.Path() / "program";
    const RunRecord compiled = RecordRun(path, false, kMaxLines, program);
    const RunRecord walked = RecordRun(path, true, kMaxLines, program);
    EXPECT_EQ(compiled.output, walked.output) << path;
    EXPECT_EQ(compiled.load, walked.load) << path;
    EXPECT_EQ(compiled.lastCode, walked.lastCode) << path;
    EXPECT_EQ(compiled.lastLine, walked.lastLine) << path;
    EXPECT_EQ(compiled.errorFlag, walked.errorFlag) << path;
    EXPECT_EQ(compiled.capacityFlag, walked.capacityFlag) << path;
    EXPECT_EQ(compiled.line, walked.line) << path;
    EXPECT_EQ(compiled.callDepth, walked.callDepth) << path;
    EXPECT_TRUE(SameRuns(compiled, walked)) << path << ": variable values differ";
}

TEST(Differential, ScriptTestsAndFuzzCorpusRunAlikeCompiledAndWalked) {
    const std::vector<fs::path> inputs = Inputs();
    ASSERT_GT(inputs.size(), 20u);
    const ScratchFolder scratch;
    for (const fs::path& path : inputs) ExpectSameRuns(path, scratch);
}

// Lines the compiler must either leave to the walk or compile to exactly what the walk does:
// operator tests that look only at a token's code, faults in the middle of a line, jumps.
TEST(Differential, LinesAtTheEdgesOfTheCompiledFormsRunAlike) {
    const char* kCases[] = {
        "a = 2 print(\"x\");",
        "a = 1 sin(2) * 3;",
        "a = 1 / 0 + 5;",
        "a = 7; b = a / (a - 7) * 3 + 1;",
        "arr[3] = 4; a = arr[arr[3] - 1] + arr[9999];",
        "arr[-1] = 5; arr[1023] = 6; f = arr[1023] / 4;",
        "f = -2.5; a = -f * -(f + 1); arr[a] = f * 3;",
        "a = (1 + (2 * (3 - 4)));  b = +-+a;",
        "loop (a < 5); a = a + 1; if (a == 3); continue; endif; b = b + a; endloop;",
        "loop (a < 5); a = a + 1; if (a == 2); break; endif; endloop;",
        "if (a + ); b = 1; else; b = 2; endif;",
        "if (a ; b = 1; endif;",
        "a = 2147483647; a = a + 1; b = -2147483647 - 2;",
        "a = 10; a = a - 3; loop (a < 20); a = a + 4; b = b - 1; endloop;",
        "a = 3; gosub s; gosub s; b = a; end; sub s; a = a * 2; return; endsub;",
        "gosub deep; end; sub deep; a = a + 1; gosub deep; endsub;",
        "return;",
        "a = ;",
        "a = 5 a;",
        // increments and loop bounds: whole and fractional constants, the int range's ends
        "a = -2147483647; a = a - 1; a = a - 1; b = 5; b = b - 2.5; b = b + 0.5; f = 1.5; f = f - 0.25; f = f + 1e10;",
        "loop (a < 2.5); a = a + 1; endloop; loop (b < -0.5); b = b + 1; endloop; loop (f < 3); f = f + 0.7; endloop;",
        "a = 2147483640; loop (a < 3000000000); a = a + 3; b = b + 1; if (b > 9); break; endif; endloop;",
        "a = -2147483647 - 1; loop (a < -2147483648); a = a + 1; endloop; loop (a < -2147483649); b = 1; endloop;",
        // if on an int against a constant, with and without else, every comparison
        "a = 3; if (a > 2); b = 1; else; b = 2; endif; if (a >= 3); b = b + 10; endif; if (a <= 2); b = b + 100; else; b = b - 1; endif;",
        "if (a == 0); b = 1; endif; if (a != 0); b = 5; else; b = 7; endif; if (a < -1.5); b = 9; else; b = b * 2; endif; if (a 1); b = 3; endif;",
        // print: literals, the three number formats, the hex and hold marks, the length limit,
        // separators that only share the comma's code, faults inside an item.
        "a = -7; f = 2.25; print(\"a=\", a, \" f=\", f, \" n=\", 2.5, 3, -a, (a));",
        "a = 255; print(\"&\", a, a, \"&\", 255, f, \"&\", -a);",
        "print(\"#\", \"held \"); a = 2; print(\"#\", a); print(\" then\", a + 1);",
        "a = 1; b = 2; print(a < b, 1); print(\"x\" \"y\");",
        "print(\"0123456789012345678901234567890123456789\", \"0123456789012345678901234567890123456789\", a);",
        "print(\"#\", \"0123456789012345678901234567890123456789\"); print(\"01234567890123456789012345678901234567\", 1);",
        "print(1, a / 0, 2); print(arr[5000], 3); print(sin(1), 4);",
        "print(arr[2] = 3, 5); print a; print(\"a\") b; print(\"a\"; print();",
        "a = 3; arr[3] = 9; print(arr[a] * 2 + arr[a - 1], \"|\", 7 / 2);",
        // whole numbers above 2^24, where a float no longer holds every one, read from int and
        // long arrays into variables, sums, indices, conditions and prints
        "arr[1] = 16777217; a = arr[1]; b = arr[1] + 0; f = arr[1]; print(arr[1], \"|\", a, \"|\", arr[1] - 16777216);",
        "la[2] = 2147483647; l = la[2]; la[3] = -2147483647; b = la[3] - 1; print(la[2], \"&\", la[2], la[3]);",
        "arr[0] = 33554431; loop (b < 4); arr[b + 1] = arr[b] - 1; b = b + 1; endloop; a = arr[4] * 1 - arr[0];",
        "arr[5] = 2147483646; a = arr[5] + arr[5]; arr[7] = -5; b = arr[arr[7] + 10] / 2; l = la[0] + 123456789;",
        "la[9] = 100000001; if (la[9] == 100000001); a = 1; else; a = 2; endif; loop (la[9] < 100000003); la[9] = la[9] + 1; endloop;",
        "arr[6] = -16777219; a = -arr[6]; print(arr[6] * 2, \"|\", (arr[6]), \"|\", arr[6] / 1);",
    };
    const ScratchFolder scratch;
    for (const char* body : kCases) {
        const fs::path path = scratch.Path() / "case.seq";
        std::string text = "start;\nint a;\nint b;\nfloat f;\nlong l;\nint arr[1024];\nlong la[1024];\n";
        for (const char* p = body; *p; ++p) text += *p == ';' && p[1] == ' ' ? std::string(";\n") : std::string(1, *p);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text << "\nend;\n";
        SCOPED_TRACE(body);
        ExpectSameRuns(path, scratch);
    }
}

}  // namespace
}  // namespace kestrin::test
