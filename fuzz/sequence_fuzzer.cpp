// libFuzzer target: any bytes as a sequence file are loaded, and a successful load is run for a
// bounded number of lines, with the device and measurement words of the program (no drive is
// attached). Waits are cut short, output is dropped (the context's channel is never started).
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "app/app_context.h"
#include "interpreter/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kestrin::AppContext context;
    static kestrin::Interpreter& in = *context.MakeInterpreter().release();
    static const std::string path = "/tmp/kestrin_fuzz_" + std::to_string(::getpid()) + ".seq";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    in.abortWaits = 1;
    in.ResetInterpreter();
    if (in.LoadSequence(path) != kestrin::LoadResult::kOk) return 0;
    in.run.runRequested = 1;
    in.run.execState = kestrin::kExecRunning;
    for (int line = 0; line < 2000 && in.run.runRequested; ++line) in.ExecuteNextLine();
    return 0;
}
