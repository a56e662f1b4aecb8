/*
 * Provides a test base that owns an Interpreter and collects every line it posts into a vector
 * guarded by a mutex. Each test gets its own temp folder, made in SetUp and removed in TearDown.
 * Load resets the interpreter and loads text written to main.seq; Run then drives ExecuteNextLine
 * on the test's own thread until the run ends or halts.
 */
#pragma once
// Loads sequence text into an interpreter and runs it synchronously, collecting what it posts.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

#include "base/clock.h"
#include "interpreter/interpreter.h"

namespace kestrin::test {

class SequenceTest : public ::testing::Test {
protected:
    SequenceTest()
        : in(clock, abortWaits, [this](std::string_view line) {
              std::lock_guard lock(postedMutex);
              posted.emplace_back(line);
          }) {}

    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("kestrin_seq_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path Write(const std::string& name, const std::string& text) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    bool Load(const std::string& text) {
        in.ResetInterpreter();
        return in.LoadSequence(Write("main.seq", text)) == LoadResult::kOk;
    }

    // Runs from the current line until the run ends or halts (at most `maxLines` lines).
    void Run(int maxLines = 1000000) {
        // Sets the flags of a running run, so that ExecuteNextLine goes on from whatever line is
        // current.
        in.run.runRequested = 1;
        in.run.execState = kExecRunning;
        for (int i = 0; i < maxLines; ++i) {
            in.ExecuteNextLine();
            // A cleared runRequested means the run ended; a halted state means a pause or step
            // stopped it. Either one returns before maxLines is reached.
            if (!in.run.runRequested || in.run.execState == kExecHalted) return;
        }
    }

    std::mutex postedMutex;
    std::vector<std::string> posted;
    Clock clock;
    std::atomic<int> abortWaits{0};
    // Declared after clock, abortWaits, postedMutex and posted, all of which its constructor and
    // callback use, so they exist before it is built.
    Interpreter in;
    std::filesystem::path folder;
};

}  // namespace kestrin::test
