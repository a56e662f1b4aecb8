#include "app/sequence_document.h"

#include "app/run_control.h"
#include "interpreter/interpreter.h"

namespace kestrin {

FileReadStatus SequenceDocument::Check(const std::filesystem::path& path) {
    return CheckRegularFile(path, cap::kFileBytes);
}

bool SequenceDocument::Open(const std::filesystem::path& path) {
    if (!Readable(path)) return false;
    const std::filesystem::path full = std::filesystem::absolute(path).lexically_normal();
    if (!StopRun()) return Failed(full);
    in_.run.fileLoaded = 1;
    in_.ResetInterpreter();
    if (in_.LoadSequence(full) == LoadResult::kOk) {
        run_.FillSubroutineCandidates();
        in_.Post("ファイル読込みOK.");
        return true;
    }
    in_.run.fileLoaded = 0;
    return Failed(full);
}

// The tables are rebuilt by a load; neither a running sequence nor a command still waiting for the
// interpreter thread (a variable read) may use them meanwhile.
bool SequenceDocument::StopRun() {
    if (run_.Busy()) run_.Stop();
    return run_.WaitUntilIdle(stopWait_.count());
}

bool SequenceDocument::Failed(const std::filesystem::path& full) {
    in_.Post(full.string());
    in_.Post("ファイル読込みエラー.");
    return false;
}

void SequenceDocument::Close() { in_.run.fileLoaded = 0; }

}  // namespace kestrin
