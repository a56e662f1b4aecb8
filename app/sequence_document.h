#pragma once
// The sequence document: opening a .seq file loads and compiles it into the interpreter.
#include <chrono>
#include <filesystem>

#include "base/regular_file.h"

namespace kestrin {

class Interpreter;
class RunControl;

class SequenceDocument {
public:
    // How long opening waits for a stopped run to end.
    static constexpr std::chrono::milliseconds kStopWait{5000};

    SequenceDocument(Interpreter& interpreter, RunControl& runControl, std::chrono::milliseconds stopWait = kStopWait)
        : in_(interpreter), run_(runControl), stopWait_(stopWait) {}

    // Whether the file can be loaded at all: a regular file, no larger than the text store reads.
    // Checked without blocking, so a FIFO or a device named as a sequence is refused at once.
    static FileReadStatus Check(const std::filesystem::path& path);
    static bool Readable(const std::filesystem::path& path) { return Check(path) == FileReadStatus::kOk; }

    // Loads the file (a run in progress is stopped first). Posts "ファイル読込みOK." on success, the
    // path and "ファイル読込みエラー." on failure, and sets FileLoaded accordingly. A run whose line
    // does not end within the stop wait is left alone: the previous sequence stays loaded and the
    // open fails with the same two lines.
    [[nodiscard]] bool Open(const std::filesystem::path& path);

    // Closing the document: nothing is loaded any more.
    void Close();

private:
    // Stops a run in progress and waits for the thread to be idle; false when it is not within the
    // stop wait.
    bool StopRun();
    // Posts the failure lines of an open.
    bool Failed(const std::filesystem::path& full);

    Interpreter& in_;
    RunControl& run_;
    std::chrono::milliseconds stopWait_;
};

}  // namespace kestrin
