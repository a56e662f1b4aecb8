#include <gmock/gmock.h>

#include <chrono>

#include "base/clock.h"
#include "base/text_encoding.h"
#include "tests/interpreter/sequence_fixture.h"

namespace kestrin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(WordTable, LookupBySectionAndFirstUserWordWins) {
    Clock clock;
    std::atomic<int> abortWaits{0};
    Interpreter in(clock, abortWaits, [](std::string_view) {});
    EXPECT_EQ(in.LookupWord("abcdefghijklmnopqrstu"), -2);  // 21 characters
    EXPECT_EQ(in.LookupWord("abcdefghijklmnopqrst"), -1);   // 20, undefined
    const int sinSlot = in.LookupWord("sin");
    ASSERT_GE(sinSlot, 25);
    EXPECT_LT(sinSlot, 40);  // the section of three-letter words
    const int first = in.words.CreateWord("twice", kTypeIntScalar, 0, nullptr);
    EXPECT_GT(in.words.CreateWord("twice", kTypeFloatScalar, 1, nullptr), first);
    EXPECT_EQ(in.LookupWord("twice"), first);
    EXPECT_GE(in.words.CreateWord("sin", kTypeIntScalar, 0, nullptr), kFirstUserSlot);
    EXPECT_EQ(in.LookupWord("sin"), sinSlot);  // reserved words come first
    in.ResetInterpreter();
    EXPECT_EQ(in.LookupWord("twice"), -1);
    EXPECT_EQ(in.Word(kFirstUserSlot).name, kEmptySlotName);
}

TEST(TextStore, EveryLineKeepsItsFileAndLineAcrossGapsAndFiles) {
    // Lines of one file that follow each other, a skipped file line, an included file whose line
    // numbers go on from the first file's, then the first file again and a file line read in two
    // pieces.
    const LineOrigin kOrigins[] = {{0, 1}, {0, 2}, {0, 3}, {0, 5}, {1, 6}, {1, 7}, {0, 8}, {0, 9}, {0, 9}, {0, 10}};
    TextStore ts;
    for (const LineOrigin& o : kOrigins) ts.Append("x" + std::to_string(ts.lineCount), o.file, o.line);
    ASSERT_EQ(ts.lineCount, 10);
    for (int line = 0; line < ts.lineCount; ++line) {
        EXPECT_EQ(ts.Line(line), "x" + std::to_string(line));
        EXPECT_EQ(ts.Origin(line).file, kOrigins[line].file) << line;
        EXPECT_EQ(ts.Origin(line).line, kOrigins[line].line) << line;
    }
    EXPECT_EQ(ts.Line(10), "") << "the terminator line";
    ts.Clear();
    ts.Append("y", 2, 4);
    EXPECT_EQ(ts.Line(0), "y");
    EXPECT_EQ(ts.Origin(0).file, 2);
    EXPECT_EQ(ts.Origin(0).line, 4);
}

TEST_F(SequenceTest, ArrayElementsStartAtZeroAndKeepTheirValuesFromOneLoadToTheNext) {
    const std::string declarations = "start;\nint a[8];\nlong b[8];\nfloat c[8];\n";
    in.ResetInterpreter();
    ASSERT_TRUE(Load(declarations + "a[3] = 7;\nb[1023] = 5;\nc[0] = 1.5;\nend;\n"));
    for (const char* name : {"a", "b", "c"})
        for (const char* index : {"0", "1", "1023"}) EXPECT_EQ(in.ReadWordValue(in.LookupWord(name), index), 0.0) << name << index;
    Run();
    // A new load does not clear stored values: the same declarations see them again.
    in.ResetInterpreter();
    ASSERT_TRUE(Load(declarations + "end;\n"));
    EXPECT_EQ(in.ReadWordValue(in.LookupWord("a"), "3"), 7.0);
    EXPECT_EQ(in.ReadWordValue(in.LookupWord("b"), "1023"), 5.0);
    EXPECT_EQ(in.ReadWordValue(in.LookupWord("c"), "0"), 1.5);
    EXPECT_EQ(in.ReadWordValue(in.LookupWord("a"), "4"), 0.0);
}

TEST_F(SequenceTest, TextStoreCleansLinesAsTheyAreRead) {
    // The "//" inside the literal cuts the line too, so its literal is never closed (4516).
    EXPECT_FALSE(Load("// only a comment\n\n   \n\tstart; // remark\nprint(\"a  b//c\");\nend;"));
    EXPECT_EQ(in.errors.lastCode, 4516);
    EXPECT_EQ(in.text.lineCount, 3);
    EXPECT_EQ(in.text.Line(0), "start; ");
    EXPECT_EQ(in.text.Line(1), "print(\"a b");  // cut inside the literal, blanks joined
    EXPECT_EQ(in.text.Line(2), "end;");          // no line end on the last line
    EXPECT_EQ(in.text.Line(3), "");              // the terminator line
}

TEST_F(SequenceTest, TextStoreReadsLongLinesInPiecesAndKeepsTheirPlaces) {
    // A file line longer than one read of 255 bytes is stored as several lines, each cut to 127
    // bytes; CR LF reads as a line feed; every piece keeps the file line it came from.
    const std::string longLine = std::string(300, 'a') + ";\r\n";
    EXPECT_FALSE(Load("start;\r\n" + longLine + "\r\n\t  end;\r\n"));
    ASSERT_EQ(in.text.lineCount, 4);
    EXPECT_EQ(in.text.Line(0), "start;\n");
    EXPECT_EQ(in.text.Line(1), std::string(127, 'a'));
    EXPECT_EQ(in.text.Line(2), std::string(45, 'a') + ";\n");
    EXPECT_EQ(in.text.Line(3), "end;\n");
    const int expectedOrigins[] = {1, 2, 2, 4};
    for (int line = 0; line < 4; ++line) EXPECT_EQ(in.text.Origin(line).line, expectedOrigins[line]);
    // A second load into the same store: shorter lines take the slots of longer ones.
    in.ResetInterpreter();
    EXPECT_TRUE(Load("start;\nend;\n"));
    EXPECT_EQ(in.text.lineCount, 2);
    EXPECT_EQ(in.text.Line(1), "end;\n");
    EXPECT_EQ(in.text.Line(2), "");
}

struct LoadCase {
    const char* name;
    std::string text;  // of main.seq; empty for no file at all
    LoadResult result;
    int code;          // the last error reported, 0 for none
};

std::string NestedIfs(int depth) {
    std::string text = "start;\n";
    for (int i = 0; i < depth; ++i) text += "if (1 == 1);\n";
    for (int i = 0; i < depth; ++i) text += "endif;\n";
    return text + "end;\n";
}

const LoadCase kLoadCases[] = {
    {"Loaded", "start;\nSUBFILE \"inc.seq\";\nend;\n", LoadResult::kOk, 0},
    {"NoFile", "", LoadResult::kFileUnreadable, 0},
    {"SubfileNameWithoutQuotes", "start;\nSUBFILE inc.seq;\nend;\n", LoadResult::kSubfileSyntax, 4603},
    {"SubfileNameNotClosed", "start;\nSUBFILE \"inc.seq;\nend;\n", LoadResult::kSubfileSyntax, 4603},
    // A stored line keeps 127 bytes, so a name too long loses its closing quote with the line's end.
    {"SubfileNameCutWithItsLine", "SUBFILE \"" + std::string(128, 'n') + "\";\n", LoadResult::kSubfileSyntax, 4603},
    {"SubfileMissing", "start;\nSUBFILE \"gone.seq\";\nend;\n", LoadResult::kSubfileMissing, 4002},
    {"CompileFault", "start;\nendif;\nend;\n", LoadResult::kReported, 4713},
    {"IfNestingLimit", NestedIfs(cap::kNesting), LoadResult::kReported, 4712},
};

TEST_F(SequenceTest, LoadSequenceNamesWhyItFailed) {
    Write("inc.seq", "print(\"included\");\n");
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.name);
        in.errors.lastCode = 0;
        in.ResetInterpreter();
        const auto path = c.text.empty() ? folder / "none.seq" : Write("main.seq", c.text);
        EXPECT_EQ(in.LoadSequence(path), c.result);
        EXPECT_EQ(in.errors.lastCode, c.code);
    }
}

TEST_F(SequenceTest, LongFileLinesAreReadInPiecesAndStoredLinesBounded) {
    const std::string longLine(300, 'x');
    in.ResetInterpreter();
    EXPECT_EQ(in.LoadSequence(Write("main.seq", "start;\n" + longLine + "\nend;\n")), LoadResult::kReported);
    // 300 characters: a read of 255 and one of 45 (with the line end); each slot keeps 127.
    EXPECT_EQ(in.text.Line(1).size(), 127u);
    EXPECT_EQ(in.text.Line(2), std::string(45, 'x') + "\n");
}

TEST_F(SequenceTest, ShiftJisFilesRunAsUtf8) {
    const std::string text = "start;\nprint(\"" + Utf8ToCp932("テスト") + "\");\nend;\n";
    ASSERT_TRUE(Load(text));
    Run();
    EXPECT_THAT(posted, ElementsAre("テスト", "Text End"));
}

TEST_F(SequenceTest, StringLiteralsKeep79ShiftJisBytes) {
    std::string kanji;
    for (int i = 0; i < 45; ++i) kanji += "漢";  // 90 bytes in CP932
    ASSERT_TRUE(Load("start;\nprint(\"" + kanji + "\");\nend;\n"));
    EXPECT_EQ(ShiftJisLength(in.store.strings[0]), 78u);  // 39 characters: a 40th would make 80
}

TEST_F(SequenceTest, GetTextLineJoinsTokensAndIsBounded) {
    ASSERT_TRUE(Load("start;\nint a;\na = 2 + 3;\nend;\n"));
    EXPECT_EQ(in.GetTextLine(2), "a=2+3;");
    std::string expr = "a=1";
    for (int i = 0; i < 40; ++i) expr += "+aaaaaaaaaaaaaaaaaaaa";
    ASSERT_TRUE(Load("start;\nint aaaaaaaaaaaaaaaaaaaa;\nint a;\na=" + std::string("aaaaaaaaaaaaaaaaaaaa") + ";\nend;\n"));
    EXPECT_LE(in.GetTextLine(3).size(), cap::kTextLineBytes);
    posted.clear();
    EXPECT_EQ(in.GetTextLine(-5, "buffer"), "");
    EXPECT_THAT(posted, ElementsAre("pgLineTokenポインタ(警告)(GetTextLine内)", "表示内容がメモリー内にまだセットされてません", "buffer"));
}

TEST_F(SequenceTest, InspectVariableShowsWhatTheValueFieldShows) {
    ASSERT_TRUE(Load("start;\nint n;\nfloat f;\nfloat g;\nint arr[4];\nn = 25;\nf = 2.5;\ng = 3;\narr[3] = 7;\narr[0] = 9;\nend;\n"));
    Run();
    struct Case { const char* text; const char* shown; };
    for (const Case& c : {Case{"n", "25"}, Case{"f", "2.500000"}, Case{"g", "3"}, Case{"arr[3]", "7"},
                          Case{"arr", "9"}, Case{"arr[3", "7"}, Case{"sin", "0"}, Case{"nothere", "????????"},
                          Case{"abcdefghijklmnopqrstuvwxy", "????????"}}) {
        EXPECT_EQ(in.InspectVariable(c.text), c.shown) << c.text;
    }
    const int tokenIndex = in.tokenIndex;
    EXPECT_EQ(in.InspectVariable("arr[2000]"), "9");
    EXPECT_EQ(in.errors.lastCode, 4900);
    EXPECT_EQ(in.tokenIndex, tokenIndex);  // the executor's state is left alone
}

TEST_F(SequenceTest, NegativeTimerDoesNotWait) {
    ASSERT_TRUE(Load("start;\ntimer(-100000);\nend;\n"));
    const auto before = std::chrono::steady_clock::now();
    Run();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_THAT(posted, ElementsAre("Text End"));
}

// Two host libraries, as the device and measurement libraries are: each handler reaches its own
// host through Host<T>().
struct CountingHost {
    int calls = 0;
    double last = 0;
};
struct ScaleHost {
    double factor = 10;
};

double Count(Interpreter& in, int32_t) {
    double x;
    in.ReadArguments(1, &x);
    CountingHost& host = in.Host<CountingHost>();
    host.last = x;
    return ++host.calls;
}

double Scale(Interpreter& in, int32_t) {
    double x;
    in.ReadArguments(1, &x);
    return x * in.Host<ScaleHost>().factor;
}

TEST_F(SequenceTest, HostBuiltinsFollowTheLanguagesWordsAndReachTheirHost) {
    CountingHost counting;
    ScaleHost scale;
    in.RegisterBuiltins({{"tally", kTypeFunction, 0, Count}}, counting);
    in.RegisterBuiltins({{"scale", kTypeFunction, 0, Scale}}, scale);
    const int tally = in.LookupWord("tally");
    EXPECT_GT(tally, in.LookupWord("start")) << "after the language's five-letter words";
    EXPECT_EQ(in.LookupWord("scale"), tally + 1) << "in order of registration";
    EXPECT_LT(in.LookupWord("scale"), 70) << "within the five-letter section";

    ASSERT_TRUE(Load("start;\nint r;\nr = tally(5) + scale(3) + tally(2);\nprint(r);\nend;\n"));
    Run();
    EXPECT_THAT(posted, ElementsAre("33", "Text End"));
    EXPECT_EQ(counting.calls, 2);
    EXPECT_EQ(counting.last, 2);
    in.ResetInterpreter();
    EXPECT_EQ(in.LookupWord("tally"), tally) << "host words are reserved: a reset keeps them";
}

TEST_F(SequenceTest, CheckTimeArmsThenReportsTheCheckpoint) {
    ASSERT_TRUE(Load("start;\ncheck_time(1);\ntimer(30);\ncheck_time(3);\nend;\n"));
    Run();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_THAT(posted[0], testing::MatchesRegex("ChkNo\\.3 check_time結果 = [0-9]+ mS"));
    const int ms = std::stoi(posted[0].substr(posted[0].find("= ") + 2));
    EXPECT_GE(ms, 30);
}

TEST_F(SequenceTest, StopAbortsALongTimerInsideTheLine) {
    ASSERT_TRUE(Load("start;\ntimer(600000);\nend;\n"));
    in.abortWaits = 1;
    const auto before = std::chrono::steady_clock::now();
    Run(2);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST_F(SequenceTest, AssignmentThroughIndexReadingAnotherArrayStoresIntoTheNamedArray) {
    ASSERT_TRUE(Load("start;\nint a[4];\nint b[4];\nb[1] = 2;\na[b[1]] = 5;\nprint(a[2], b[2]);\nend;\n"));
    Run();
    EXPECT_THAT(posted, ElementsAre("50", "Text End"));
}

TEST_F(SequenceTest, AnArrayReadInPlaceOfTheClosingBracketLeavesTheOuterElementAlone) {
    // `a[1 b[2]]`: b's element is read where a's closing bracket should stand; a[1] is still the
    // one read (it read b[2]; a reserved array's number in b's place read far past the store).
    // b is the twentieth array, so that its number is not also an operator's code.
    std::string text = "start;\nint a[4];\n";
    for (int i = 0; i < 18; ++i) text += "int pad" + std::to_string(i) + "[1];\n";
    text += "int b[4];\nint x;\na[1] = 11;\nb[2] = 22;\nx = a[1 b[2]];\nprint(x);\nend;\n";
    ASSERT_TRUE(Load(text));
    Run();
    EXPECT_THAT(posted, ElementsAre("11", "Text End"));
}

TEST_F(SequenceTest, DefinitionUsedBeforeItIsCompleteIsReported) {
    ASSERT_TRUE(Load("start;\nDEF A 1 + A;\nend;\n"));
    EXPECT_THAT(posted, ElementsAre("0 : 異常な定義番号(iDefNum)、ポインタアクセスエラー"));
}

TEST_F(SequenceTest, CachedAndEvaluatedPathsAgree) {
    // The same expressions on cacheable lines and inside function arguments (which take the
    // evaluator's path) give the same values; a division by zero ends the product where it stands.
    ASSERT_TRUE(Load("start;\nfloat x;\nfloat y;\nint i;\nx = 7;\n"
                     "y = -(x - 2) * 3 / 4 + --x;\nprint(y, \" \", sqrt(-(x - 2) * 3 / 4 + --x));\n"
                     "i = 6 / 0 * 2 + 1;\nprint(i, \" \", 6 / 0 * 2 + 1);\n"
                     "if (x * 2 > 13);\nprint(\"yes\");\nendif;\nend;\n"));
    Run();
    EXPECT_THAT(posted, ElementsAre("3.250000 1.802776", "6 6", "yes", "Text End",
                                     "[Err:4203,Line:8 Text:print(i,msg_string,6/0*2+1);]"));
    EXPECT_EQ(in.errors.lastCode, 4203);  // print then meets "*" where "," or ")" belongs
}

struct OrderCase {
    const char* expression;
    const char* value;  // as print shows it
    const char* sign;   // what the two conditions print
};

// Operands on both sides differ, so a fault that swaps them changes the value or the sign.
const OrderCase kOrderCases[] = {
    {"a - b", "5.000000", "positive"},
    {"b - a", "-5.000000", "negative"},
    {"i - a", "-2.000000", "negative"},
    {"10 - i", "5.000000", "positive"},
    {"a / b", "3.500000", "positive"},
    {"a - b - c", "2.000000", "positive"},
    {"a - (b - c)", "8.000000", "positive"},
    {"b / (a - c) - a", "-6.500000", "negative"},
    {"(a - b) / (c - b)", "5.000000", "positive"},
    {"-(a - b) * 3 / 4 + --a", "3.250000", "positive"},
};

TEST_F(SequenceTest, CachedAndEvaluatedPathsKeepTheOperandOrder) {
    // Each expression three times: a cached assignment, a cached print item, and an expression the
    // cache refuses (it reads an array element, 0), which the evaluator walks; then compared to 0 on
    // a cached condition.
    for (const OrderCase& c : kOrderCases) {
        SCOPED_TRACE(c.expression);
        const std::string e = c.expression;
        posted.clear();
        ASSERT_TRUE(Load("start;\nfloat a;\nfloat b;\nfloat c;\nint i;\nint z[1];\nfloat y;\n"
                         "a = 7;\nb = 2;\nc = 3;\ni = 5;\ny = " + e + ";\n"
                         "print(y, \" \", (" + e + "), \" \", (" + e + ") + z[0]);\n"
                         "if (" + e + " > 0);\nprint(\"positive\");\nendif;\n"
                         "if (" + e + " < 0);\nprint(\"negative\");\nendif;\nend;\n"));
        Run();
        const std::string v = c.value;
        EXPECT_THAT(posted, ElementsAre(v + " " + v + " " + v, c.sign, "Text End"));
    }
}

}  // namespace
}  // namespace kestrin::test
