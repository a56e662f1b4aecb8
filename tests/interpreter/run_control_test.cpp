// Run control from two threads: the window thread's commands against the interpreter thread.
#include <gmock/gmock.h>

#include <algorithm>
#include <mutex>

#include "app/run_control.h"
#include "app/sequence_document.h"
#include "tests/interpreter/sequence_fixture.h"

namespace kestrin::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Adds a RunControl and a SequenceDocument to the synchronous base. Run control is started in
// SetUp and exited in TearDown, so every test talks to a live interpreter thread.
class RunControlTest : public SequenceTest {
protected:
    // The document takes the control, and control is declared first, so it is built before the
    // document.
    RunControlTest() : control(in), document(in, control) {}
    void SetUp() override {
        SequenceTest::SetUp();
        // Started only after the base has made the temp folder the sequences are written into.
        control.Start();
    }
    void TearDown() override {
        // Exits run control before the base removes the folder the loaded file lives in.
        control.Exit();
        SequenceTest::TearDown();
    }
    // Every open writes main.seq again, replacing the previous text.
    bool Open(const std::string& text) { return document.Open(Write("main.seq", text)); }
    // Returns a copy taken under the lock, because the interpreter thread may append while the
    // test reads.
    std::vector<std::string> Posted() {
        std::lock_guard lock(postedMutex);
        return posted;
    }

    RunControl control;
    SequenceDocument document;
};

// The loop condition is always true and nothing leaves the loop, so only a command ends a run of
// this text.
constexpr char kEndless[] = "start;\nint i;\nloop (1 == 1);\ni = i + 1;\nendloop;\nend;\n";

TEST_F(RunControlTest, StopEndsAnEndlessRunBetweenLinesAndGoStartsAgain) {
    ASSERT_TRUE(Open(kEndless));
    // Go returns an empty optional when it starts a run; while a run is going, a second Go returns
    // a notice instead.
    ASSERT_FALSE(control.Go());
    auto busy = control.Go();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->text, "インタプリタは既に実行中です");
    control.Stop();
    ASSERT_TRUE(control.WaitUntilIdle(5000));
    // After a stop the line is back at 0 and the run is not halted, so the next Go starts from the
    // top.
    EXPECT_EQ(in.Line(), 0);
    EXPECT_FALSE(control.Halted());
    auto lines = Posted();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 2, lines.end()), ElementsAre("Text End", "End;により実行停止"));
    // A stopped run can be started again, and stopped again before teardown.
    ASSERT_FALSE(control.Go());
    control.Stop();
    ASSERT_TRUE(control.WaitUntilIdle(5000));
}

TEST_F(RunControlTest, PauseHaltsAndGoContinuesWithTheNextLine) {
    // The first executed line marks every start from the top; a halted run resumed by GO must not
    // pass it again. GO runs at least one line before a pause can halt it, so a restart would post it.
    ASSERT_TRUE(Open("start;\nprint(\"top\");\nint i;\nloop (1 == 1);\ni = i + 1;\nendloop;\nend;\n"));
    control.Go();
    control.Pause();
    ASSERT_TRUE(control.WaitUntilIdle(5000));
    EXPECT_TRUE(control.Halted());
    // The first integer variable is i, the loop counter, read here while the run is halted.
    const int count = in.store.intVars[0];
    EXPECT_GT(in.Line(), 0);
    control.Go();
    control.Pause();
    ASSERT_TRUE(control.WaitUntilIdle(5000));
    EXPECT_TRUE(control.Halted());
    // The counter may only have grown across the second GO and pause.
    EXPECT_GE(in.store.intVars[0], count);
    const auto lines = Posted();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "top"), 1) << "GO went on where the run halted";
    // Each of the two pauses posts one halt line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Stop;により実行中断"), 2);
    control.Stop();
    control.WaitUntilIdle(5000);
}

// In step mode each Go runs one line and halts; three Gos cover the three lines between start and
// end.
TEST_F(RunControlTest, StepModeRunsOneLinePerGo) {
    ASSERT_TRUE(Open("start;\nint a;\na = 1;\na = 2;\nend;\n"));
    control.SetStepMode(true);
    for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(control.Go());
        ASSERT_TRUE(control.WaitUntilIdle(5000));
    }
    // The load line comes first, then one trace line per step, numbered from 1.
    EXPECT_THAT(Posted(), ElementsAre("ファイル読込みOK.", "line 1 :a;", "line 2 :a=1;", "line 3 :a=2;"));
}

TEST_F(RunControlTest, SubroutineCommandChecksTheNameExactly) {
    ASSERT_TRUE(Open("start;\nend;\nsub job;\nprint(\"job\");\nendsub;\n"));
    EXPECT_EQ(control.Candidates(), std::vector<std::string>{"job"});
    // An empty name returns a notice and starts nothing.
    auto empty = control.StartAtSubroutine("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "サブルーチン名を指定して下さい.");
    // Matching is case-sensitive: "Job" returns no notice and starts no run, but sets error 4605
    // and posts the missing-name line.
    EXPECT_FALSE(control.StartAtSubroutine("Job"));
    EXPECT_EQ(in.errors.lastCode, 4605);
    EXPECT_FALSE(control.Busy());
    // The exact name starts a run at the subroutine, which prints and then ends at endsub.
    EXPECT_FALSE(control.StartAtSubroutine("job"));
    ASSERT_TRUE(control.WaitUntilIdle(5000));
    EXPECT_THAT(Posted(), ElementsAre("ファイル読込みOK.", "サブネームが有りません", "job"));
    EXPECT_EQ(control.History(), std::vector<std::string>{"job"});  // only names that started a run
}

TEST_F(RunControlTest, SubroutineCommandDuringARunMovesItBetweenLines) {
    ASSERT_TRUE(Open("start;\nint i;\nloop (1 == 1);\ni = i + 1;\nendloop;\nend;\nsub job;\nprint(\"job\");\nendsub;\n"));
    control.Go();
    // The command is taken during a running loop and moves the run into the subroutine.
    EXPECT_FALSE(control.StartAtSubroutine("job"));
    ASSERT_TRUE(control.WaitUntilIdle(5000));  // the sub's endsub ends the run
    EXPECT_THAT(Posted(), Contains("job"));
}

TEST_F(RunControlTest, FailedLoadLeavesNothingToRun) {
    // The missing semicolon after "int a" makes the load fail.
    EXPECT_FALSE(Open("start;\nint a\nend;\n"));
    auto notice = control.Go();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text, "ファイルが読み込まれていません");
    EXPECT_THAT(Posted(), Contains("ファイル読込みエラー."));
}

// A second open of identical text is not skipped; it posts a second load line.
TEST_F(RunControlTest, OpeningTheSameFileTwiceLoadsItTwice) {
    ASSERT_TRUE(Open("start;\nend;\n"));
    ASSERT_TRUE(Open("start;\nend;\n"));
    EXPECT_THAT(Posted(), ElementsAre("ファイル読込みOK.", "ファイル読込みOK."));
}

TEST_F(RunControlTest, OpeningAFileStopsARunningSequenceFirst) {
    ASSERT_TRUE(Open(kEndless));
    control.Go();
    // Opening while the endless run is going stops it first; Go then runs the new text.
    ASSERT_TRUE(Open("start;\nprint(\"new\");\nend;\n"));
    ASSERT_FALSE(control.Go());
    ASSERT_TRUE(control.WaitUntilIdle(5000));
    auto lines = Posted();
    EXPECT_EQ(lines.back(), "Text End");
    EXPECT_THAT(lines, Contains("new"));
}

TEST_F(RunControlTest, ExitEndsAnEndlessRunAndALongWait) {
    ASSERT_TRUE(Open("start;\ntimer(600000);\nend;\n"));
    control.Go();
    const auto before = std::chrono::steady_clock::now();
    control.Exit();
    // Exit must return well within 5 s even though the sequence is inside a 600000 ms timer.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kestrin::test
