// Every store of the interpreter refuses the load with its capacity error when its count reaches
// its size, and is never written past it.
#include <functional>
#include <sstream>

#include "tests/interpreter/sequence_fixture.h"

namespace kestrin::test {
namespace {

// One suite parameter: a label for messages, the error code the failed load must leave, and a
// builder for the script, which runs only when its test runs.
struct CapacityCase {
    const char* what;
    int error;
    std::function<std::string()> text;
};

// `count` lines made by `line(i)` between start and end.
std::string Lines(int count, const std::function<std::string(int)>& line) {
    // The script opens with "start;" and closes with "end;", so Lines(2, f) gives
    // "start;\nf(0)\nf(1)\nend;\n", which is count + 2 lines.
    std::ostringstream out;
    out << "start;\n";
    for (int i = 0; i < count; ++i) out << line(i) << "\n";
    out << "end;\n";
    return out.str();
}

// Name("d", 3) gives "d3": each index makes a distinct name, so each declaration takes a new
// entry.
std::string Name(const char* prefix, int i) { return prefix + std::to_string(i); }

// gtest calls this to show a case by its label instead of its raw bytes.
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.what; }

class CapacityTest : public SequenceTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(CapacityTest, LoadFailsWithTheStoresError) {
    const CapacityCase& c = GetParam();
    EXPECT_FALSE(Load(c.text())) << c.what;
    // The last error recorded must be this store's code, not only some failure.
    EXPECT_EQ(in.errors.lastCode, c.error) << c.what;
}

const CapacityCase kCases[] = {
    {"lines", 4500, [] { return Lines(64000, [](int) { return ";"; }); }},
    {"tokens", 4502, [] {
         std::string expr = "i=1";
         // Each line is i, =, 1, then 28 pairs of + and 1, then ";": 60 tokens, so 2300 lines give
         // 138000.
         for (int k = 0; k < 28; ++k) expr += "+1";
         return "int i;\n" + Lines(2300, [&](int) { return expr + ";"; });
     }},
    {"DEF body", 4503, [] { return Lines(1, [](int) { return "DEF A 1+1+1+1+1+1+1+1+1+1+1;"; }); }},
    {"DEFs", 4504, [] { return Lines(500, [](int i) { return "DEF " + Name("d", i) + " 1;"; }); }},
    {"constants", 4505, [] { return "int i;\n" + Lines(3000, [](int i) { return "i=" + std::to_string(i) + ";"; }); }},
    {"int variables", 4506, [] { return Lines(500, [](int i) { return "int " + Name("v", i) + ";"; }); }},
    {"long variables", 4507, [] { return Lines(500, [](int i) { return "long " + Name("v", i) + ";"; }); }},
    {"float variables", 4508, [] { return Lines(500, [](int i) { return "float " + Name("v", i) + ";"; }); }},
    {"int arrays", 4509, [] { return Lines(500, [](int i) { return "int " + Name("v", i) + "[1];"; }); }},
    {"long arrays", 4510, [] { return Lines(500, [](int i) { return "long " + Name("v", i) + "[1];"; }); }},
    {"float arrays", 4511, [] { return Lines(500, [](int i) { return "float " + Name("v", i) + "[1];"; }); }},
    {"ifs", 4512, [] { return Lines(4000, [](int i) { return i % 2 ? "endif;" : "if (1 > 2);"; }); }},
    {"loops", 4513, [] { return Lines(2000, [](int i) { return i % 2 ? "endloop;" : "loop (1 > 2);"; }); }},
    {"strings", 4515, [] { return Lines(4000, [](int) { return "print(\"x\");"; }); }},
    {"subs", 4514, [] {
         // The 5000 gosub lines all come before the one sub they name, which is appended after
         // end.
         std::string text = Lines(5000, [](int) { return "gosub s;"; });
         return text + "sub s;\nendsub;\n";
     }},
};

// Each instance is named E plus its error code, so the codes in kCases must stay distinct.
INSTANTIATE_TEST_SUITE_P(Stores, CapacityTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "E" + std::to_string(info.param.error); });

TEST_F(SequenceTest, TheLastUsableEntryOfAStoreStillLoads) {
    // The "int variables" case fails at 500 declarations, so 499 is the largest count that must
    // load.
    EXPECT_TRUE(Load(Lines(499, [](int i) { return "int " + Name("v", i) + ";"; })));
    // The failing "DEF body" case has eleven 1s and ten + signs, which is 21 tokens.
    EXPECT_TRUE(Load(Lines(1, [](int) { return "DEF A 1+1+1+1+1+1+1+1+1+1;"; })));  // 19 tokens
}

// Each group stops one short of the count at which its own store fails in kCases, so no other
// store's error comes first.
TEST_F(SequenceTest, WordTableFullIsReported) {
    // Declarations, string literals, block words and numbers each make words of their own.
    std::ostringstream text;
    text << "start;\n";
    for (const char* kind : {"int", "long", "float"}) {
        for (int i = 0; i < 499; ++i) text << kind << " " << kind << i << ";\n";
        for (int i = 0; i < 499; ++i) text << kind << " " << kind << "_a" << i << "[1];\n";
    }
    for (int i = 0; i < 3999; ++i) text << "print(\"x\");\n";
    for (int i = 0; i < 1999; ++i) text << "if (1 > 2);\nelse;\nendif;\n";
    for (int i = 0; i < 999; ++i) text << "loop (1 > 2);\nbreak;\ncontinue;\nendloop;\n";
    for (int i = 0; i < 2999; ++i) text << "int0=" << 10000 + i << ";\n";
    text << "end;\n";
    EXPECT_FALSE(Load(text.str()));
    EXPECT_EQ(in.errors.lastCode, 4501);
    // The word table is exactly full: its next free slot equals its size.
    EXPECT_EQ(in.words.NextFreeSlot(), kWordSlots);
}

}  // namespace
}  // namespace kestrin::test
