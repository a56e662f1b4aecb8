#include "app/sequence_document.h"

#include <fstream>

#include "app/run_control.h"
#include "interpreter/interpreter.h"

namespace kestrin {

bool SequenceDocument::Readable(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    return std::ifstream(path).good();
}

bool SequenceDocument::Open(const std::filesystem::path& path) {
    if (!Readable(path)) return false;
    // The tables are rebuilt below; a running sequence must not execute from them meanwhile.
    if (run_.Busy()) {
        run_.Stop();
        run_.WaitUntilIdle(-1);
    }
    const std::filesystem::path full = std::filesystem::absolute(path).lexically_normal();
    in_.run.fileLoaded = 1;
    in_.ResetInterpreter();
    if (in_.LoadSequence(full) == LoadResult::kOk) {
        run_.FillSubroutineCandidates();
        in_.Post("ファイル読込みOK.");
        return true;
    }
    in_.Post(full.string());
    in_.Post("ファイル読込みエラー.");
    in_.run.fileLoaded = 0;
    return false;
}

void SequenceDocument::Close() { in_.run.fileLoaded = 0; }

}  // namespace kestrin
