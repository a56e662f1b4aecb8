#pragma once
// What both sequence targets do with an input: the bytes as a sequence file, loaded, and a successful
// load run for a bounded number of lines. Waits are cut short; output is dropped (the context's
// channel is never started).
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/scratch.h"
#include "interpreter/interpreter.h"

namespace kestrin::fuzz {

inline void RunSequenceInput(Interpreter& in, const uint8_t* data, size_t size) {
    static const std::filesystem::path path = ScratchFile("input.seq");
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    in.abortWaits = 1;
    in.ResetInterpreter();
    if (in.LoadSequence(path) != LoadResult::kOk) return;
    in.run.runRequested = 1;
    in.run.execState = kExecRunning;
    for (int line = 0; line < 2000 && in.run.runRequested; ++line) in.ExecuteNextLine();
}

}  // namespace kestrin::fuzz
