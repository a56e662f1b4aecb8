#pragma once
// The sequence document: opening a .seq file loads and compiles it into the interpreter.
#include <filesystem>

namespace kestrin {

class Interpreter;
class RunControl;

class SequenceDocument {
public:
    SequenceDocument(Interpreter& interpreter, RunControl& runControl)
        : in_(interpreter), run_(runControl) {}

    // False without any change when the file cannot be opened for reading.
    static bool Readable(const std::filesystem::path& path);

    // Loads the file (a run in progress is stopped first). Posts "ファイル読込みOK." on success, the
    // path and "ファイル読込みエラー." on failure, and sets FileLoaded accordingly.
    [[nodiscard]] bool Open(const std::filesystem::path& path);

    // Closing the document: nothing is loaded any more.
    void Close();

private:
    Interpreter& in_;
    RunControl& run_;
};

}  // namespace kestrin
