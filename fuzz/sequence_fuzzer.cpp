// libFuzzer target: any bytes as a sequence file are loaded, and a successful load is run for a
// bounded number of lines, with the device and measurement words of the program (no drive is
// attached, waits are cut short). The oracle: the run with compiled lines and the run by the token
// walk alone give the same output, errors, final line and variable values.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "app/walk_oracle.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = kestrin::fuzz::ScratchFile("input.seq");
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    // Kept for the whole process: a fresh context per input cost more than most inputs' runs.
    static kestrin::OracleRunner compiled(false), walked(true);
    if (!kestrin::SameRuns(compiled.Run(path, 2000), walked.Run(path, 2000))) std::abort();
    return 0;
}
