// The window's view of a run, driven from the test's thread as the window drives it from its own:
// run-state events, the variable read and the commands that the interpreter thread applies.
#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/run_control.h"
#include "app/sequence_document.h"
#include "base/clock.h"
#include "interpreter/interpreter.h"

namespace kestrin::test {
namespace {

using ::testing::Contains;
using std::chrono::milliseconds;

constexpr milliseconds kBound{5000};  // far beyond what any step here takes; only a fault reaches it

// Differs from a plain endless loop by arr[4], which gives the out-of-range read something to
// index.
constexpr char kEndless[] = "start;\nint i;\nint arr[4];\nloop (1 == 1);\ni = i + 1;\nendloop;\nend;\n";

// An event together with the id of the thread that delivered it, so tests can check which thread a
// run reports on.
struct Seen {
    std::thread::id thread;
    RunEvent event;
};

// A posted line or an answer text, with the thread it arrived on.
struct Posted {
    std::thread::id thread;
    std::string text;
};

// Collects what reaches the test from other threads: events, posted lines and answers, each with
// the thread it came on.
class Inbox final : public RunListener {
public:
    // The lambda captures by reference, which holds because Add runs it before OnRunEvent returns.
    void OnRunEvent(const RunEvent& event) override {
        Add([&] { events_.push_back({std::this_thread::get_id(), event}); });
    }
    // The view is copied into a string, since the text it points to need not outlive the call.
    void Post(std::string_view text) {
        Add([&] { lines_.push_back({std::this_thread::get_id(), std::string(text)}); });
    }
    RunControl::VariableAnswer Answer() {
        // The answer captures this, so the Inbox must outlive every read that can still answer.
        return [this](const std::string& shown) { Add([&] { answers_.push_back({std::this_thread::get_id(), shown}); }); };
    }

    // The first `count` events, once they have arrived (fewer when the bound passes first).
    std::vector<Seen> Events(size_t count) { return AwaitCount(events_, count); }
    std::vector<Posted> Answers(size_t count) { return AwaitCount(answers_, count); }
    // The first line posted that begins with `prefix`, once it has been.
    std::optional<Posted> Line(const std::string& prefix) {
        std::unique_lock lock(mutex_);
        // Scans in arrival order, so the earliest matching line is returned.
        auto find = [&] {
            for (const Posted& p : lines_)
                if (p.text.starts_with(prefix)) return std::optional<Posted>(p);
            return std::optional<Posted>();
        };
        // The predicate is checked again on each notify; once kBound passes, find runs one last
        // time and may return nothing.
        changed_.wait_for(lock, kBound, [&] { return find().has_value(); });
        return find();
    }
    size_t EventCount() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    void ClearLines() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> texts;
        for (const Posted& p : lines_) texts.push_back(p.text);
        return texts;
    }

private:
    // Changes the lists under the lock and notifies after releasing it, so a woken waiter can take
    // the mutex at once.
    template <typename Change>
    void Add(Change change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    template <typename T>
    std::vector<T> AwaitCount(const std::vector<T>& items, size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kBound, [&] { return items.size() >= count; });
        // Only the first count items are returned even when more arrived, so repeated calls with
        // the same count see the same prefix; on timeout fewer come back.
        return {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(count, items.size()))};
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> events_;
    std::vector<Posted> lines_;
    std::vector<Posted> answers_;
};

// Blocks the interpreter thread inside the kStarted event, or inside a variable answer, until
// released: a line or a command that does not end.
class StuckListener final : public RunListener {
public:
    // Only kStarted blocks; every other event passes at once.
    void OnRunEvent(const RunEvent& event) override {
        if (event.kind == RunEventKind::kStarted) Stick();
    }
    RunControl::VariableAnswer Answer() {
        return [this](const std::string&) { Stick(); };
    }
    // Marks itself stuck and notifies before waiting, so AwaitStuck sees that the interpreter
    // thread is held; the wait has no bound and ends only on Release.
    void Stick() {
        std::unique_lock lock(mutex_);
        stuck_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // False when no Stick happened within kBound.
    bool AwaitStuck() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, [this] { return stuck_; });
    }
    // released_ never goes back to false, so any later Stick returns at once.
    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stuck_ = false;
    bool released_ = false;
};

// Builds its own interpreter, which posts into the inbox, and a started run control that reports
// events to it.
class RunEventsTest : public ::testing::Test {
protected:
    RunEventsTest() {
        // The pid and the test name in the folder name keep concurrent processes and separate
        // tests from sharing files.
        folder_ = std::filesystem::temp_directory_path() /
                  ("kestrin_events_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        control.AddListener(inbox);
        control.Start();
    }
    ~RunEventsTest() override {
        // Exit comes before RemoveListener, so the interpreter thread has stopped before the inbox
        // is detached. The inbox is declared first and so is destroyed last among the members.
        control.Exit();
        control.RemoveListener(inbox);
        std::filesystem::remove_all(folder_);
    }

    bool Open(const std::string& text, SequenceDocument& doc) {
        // Each open writes a fresh file, main1.seq, main2.seq and so on, counted by files_.
        const auto path = folder_ / ("main" + std::to_string(++files_) + ".seq");
        std::ofstream(path, std::ios::binary) << text;
        return doc.Open(path);
    }
    bool Open(const std::string& text) { return Open(text, document); }

    // Starts the endless loop and waits until it runs.
    void StartEndless() {
        ASSERT_TRUE(Open(kEndless));
        ASSERT_FALSE(control.Go());
        // Returns once the kStarted event of the run has arrived.
        ASSERT_EQ(inbox.Events(1).size(), 1u);
    }

    // nth is the running count of answers so far. The nth answer's text is returned, or "(no
    // answer)" when it did not come within kBound.
    std::string Inspect(const std::string& text, size_t nth) {
        EXPECT_TRUE(control.InspectVariable(text, inbox.Answer()));
        const auto answers = inbox.Answers(nth);
        return answers.size() == nth ? answers.back().text : "(no answer)";
    }

    Inbox inbox;
    Clock clock;
    std::atomic<int> abortWaits{0};
    // Declared after inbox, clock and abortWaits, which it uses; control and document follow in
    // the order they depend on each other.
    Interpreter in{clock, abortWaits, [this](std::string_view line) { inbox.Post(line); }};
    RunControl control{in};
    SequenceDocument document{in, control};

private:
    std::filesystem::path folder_;
    int files_ = 0;
};

TEST_F(RunEventsTest, GoPauseGoStopArriveInOrderOnTheInterpreterThread) {
    StartEndless();
    control.Pause();
    ASSERT_EQ(inbox.Events(2).size(), 2u);
    // The line the run halted at, read from the kHalted event.
    const int haltedAt = inbox.Events(2)[1].event.line;
    ASSERT_FALSE(control.Go());
    ASSERT_EQ(inbox.Events(3).size(), 3u);
    control.Stop();
    const std::vector<Seen> seen = inbox.Events(4);
    ASSERT_EQ(seen.size(), 4u);

    EXPECT_EQ(seen[0].event.kind, RunEventKind::kStarted);
    EXPECT_EQ(seen[0].event.line, 0) << "a run after a load starts at the top";
    EXPECT_EQ(seen[1].event.kind, RunEventKind::kHalted);
    EXPECT_GE(haltedAt, 1) << "halted after a line, wherever PAUSE met the run";
    EXPECT_LE(haltedAt, 4);
    EXPECT_EQ(seen[2].event.kind, RunEventKind::kStarted);
    EXPECT_EQ(seen[2].event.line, haltedAt) << "GO continues where the run halted, not from the top";
    EXPECT_EQ(seen[3].event.kind, RunEventKind::kEnded);
    EXPECT_FALSE(seen[3].event.errorReported);
    // No event comes on the test's thread, and the first and last come on the same thread.
    for (const Seen& s : seen) EXPECT_NE(s.thread, std::this_thread::get_id());
    EXPECT_EQ(seen[0].thread, seen[3].thread);
}

TEST_F(RunEventsTest, StepModeHaltsAfterEachLineAtThatLine) {
    ASSERT_TRUE(Open("start;\nint a;\na = 1;\na = 2;\nend;\n"));
    control.SetStepMode(true);
    // Each Go yields a kStarted and a kHalted, so after step n there are 2n events, and the halt
    // is at line n.
    for (int step = 1; step <= 3; ++step) {
        ASSERT_FALSE(control.Go());
        const auto seen = inbox.Events(static_cast<size_t>(2 * step));
        ASSERT_EQ(seen.size(), static_cast<size_t>(2 * step));
        EXPECT_EQ(seen.back().event.kind, RunEventKind::kHalted);
        EXPECT_EQ(seen.back().event.line, step);
    }
}

TEST_F(RunEventsTest, EndedTellsWhetherAnErrorWasReported) {
    struct Case {
        const char* sequence;
        bool errorReported;
    };
    // The division by zero in the second case makes the run report an error.
    const Case cases[] = {
        {"start;\nint a;\na = 1;\nend;\n", false},
        {"start;\nint a;\na = 6 / 0;\nend;\n", true},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(Open(c.sequence));
        ASSERT_FALSE(control.Go());
        // Each run adds a kStarted and a kEnded, counted across both cases because the inbox is
        // never cleared.
        count += 2;
        const auto seen = inbox.Events(count);
        ASSERT_EQ(seen.size(), count) << c.sequence;
        EXPECT_EQ(seen.back().event.kind, RunEventKind::kEnded);
        EXPECT_EQ(seen.back().event.errorReported, c.errorReported) << c.sequence;
    }
}

TEST_F(RunEventsTest, StopOfAHaltedRunEndsIt) {
    StartEndless();
    control.Pause();
    ASSERT_EQ(inbox.Events(2).size(), 2u);
    control.Stop();
    const auto seen = inbox.Events(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].event.kind, RunEventKind::kEnded);
    EXPECT_EQ(seen[2].event.line, 0);
}

TEST_F(RunEventsTest, ARemovedListenerHearsNothingMore) {
    Inbox removed;
    Inbox later;  // told after `removed` would have been
    control.AddListener(removed);
    control.RemoveListener(removed);
    control.AddListener(later);
    ASSERT_TRUE(Open("start;\nend;\n"));
    ASSERT_FALSE(control.Go());
    ASSERT_EQ(later.Events(2).size(), 2u);
    control.RemoveListener(later);
    // Checked only after later has heard both events of the run.
    EXPECT_EQ(removed.EventCount(), 0u);
}

TEST_F(RunEventsTest, VariableReadDuringALoopingRunIsTakenOnTheInterpreterThread) {
    StartEndless();
    int previous = -1;
    // Twenty reads while the loop runs; since i only counts up, each read must be at least the one
    // before.
    for (size_t n = 1; n <= 20; ++n) {
        const std::string shown = Inspect("i", n);
        const int value = std::stoi(shown);
        EXPECT_GE(value, previous) << "the counter only grows";
        previous = value;
    }
    const auto answers = inbox.Answers(20);
    // Every answer came on the thread that delivered the first event.
    for (const Posted& a : answers) EXPECT_EQ(a.thread, inbox.Events(1)[0].thread);
    control.Stop();
    ASSERT_TRUE(control.WaitUntilIdle(kBound.count()));
    // The 21st read comes after the stop, with no run active.
    EXPECT_GE(std::stoi(Inspect("i", 21)), previous) << "read while no run is active too";
}

TEST_F(RunEventsTest, OutOfRangeIndexIsReportedOnTheInterpreterThread) {
    // With the message switch on, the index error is posted as a line the inbox can find.
    in.errors.messageSwitch = true;
    StartEndless();
    // The out-of-range read answers "0" and also reports error 4900.
    EXPECT_EQ(Inspect("arr[2000]", 1), "0");
    const auto report = inbox.Line("[Err:4900] ");
    control.Stop();
    // On failure, prints every line posted so far.
    ASSERT_TRUE(report) << ::testing::PrintToString(inbox.Lines());
    EXPECT_EQ(report->thread, inbox.Events(1)[0].thread);
}

// Commands that write the interpreter's state post their lines from the interpreter thread, whether
// a run is in progress, halted or not started.
TEST_F(RunEventsTest, CommandsAreAppliedOnTheInterpreterThread) {
    // Five cases cover stop from all three states and a missing subroutine from a running and from
    // an idle control.
    enum class Before { Running, Halted, Idle };
    struct Case {
        Before before;
        bool stop;  // else the subroutine command with a name the sequence lacks
        const char* line;
    };
    const Case cases[] = {
        {Before::Running, true, "End;により実行停止"},
        {Before::Halted, true, "End;により実行停止"},
        {Before::Idle, true, "End;により実行停止"},
        {Before::Running, false, "サブネームが有りません"},
        {Before::Idle, false, "サブネームが有りません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(Open(kEndless));
        // Idle cases never start a run.
        if (c.before != Before::Idle) {
            ASSERT_FALSE(control.Go());
        }
        if (c.before == Before::Halted) {
            control.Pause();
            // WaitUntilIdle returns once the pause has halted the run.
            ASSERT_TRUE(control.WaitUntilIdle(kBound.count()));
        }
        if (c.stop) control.Stop();
        else EXPECT_FALSE(control.StartAtSubroutine("missing"));
        const auto posted = inbox.Line(c.line);
        ASSERT_TRUE(posted);
        EXPECT_NE(posted->thread, std::this_thread::get_id());
        // A stop is sent whatever the case did, so the next case begins from an idle control.
        control.Stop();
        ASSERT_TRUE(control.WaitUntilIdle(kBound.count()));
        // Cleared so that the next case's Line search cannot match a line from this one.
        inbox.ClearLines();
    }
}

TEST_F(RunEventsTest, OpeningGivesUpOnARunThatDoesNotComeBack) {
    // Added before the run, so the interpreter thread blocks inside the run's kStarted event.
    StuckListener stuck;
    control.AddListener(stuck);
    ASSERT_TRUE(Open(kEndless));
    ASSERT_FALSE(control.Go());
    ASSERT_TRUE(stuck.AwaitStuck());
    // This document waits only 50 ms for the running sequence to stop before it gives up.
    SequenceDocument impatient(in, control, milliseconds(50));
    // The blocked run cannot stop within 50 ms, so the open fails and posts the load error.
    EXPECT_FALSE(Open("start;\nend;\n", impatient));
    EXPECT_THAT(inbox.Lines(), Contains("ファイル読込みエラー."));
    // A bounded Exit also fails while the interpreter thread is held.
    EXPECT_FALSE(control.Exit(milliseconds(50)));
    stuck.Release();
    EXPECT_TRUE(control.Exit());
    // stuck is a local, so it is removed from the control before it goes out of scope.
    control.RemoveListener(stuck);
}

TEST_F(RunEventsTest, OpeningWaitsForAVariableReadStillBeingApplied) {
    StuckListener stuck;
    ASSERT_TRUE(Open(kEndless));
    // The read is accepted with no run active, and its answer holds the interpreter thread.
    ASSERT_TRUE(control.InspectVariable("i", stuck.Answer()));
    ASSERT_TRUE(stuck.AwaitStuck());
    SequenceDocument impatient(in, control, milliseconds(50));
    // A 50 ms document cannot open while the read is still being answered.
    EXPECT_FALSE(Open("start;\nend;\n", impatient)) << "the tables must not be rebuilt under the read";
    stuck.Release();
    // Once released, a document with the default wait opens normally.
    EXPECT_TRUE(Open("start;\nend;\n"));
}

}  // namespace
}  // namespace kestrin::test
