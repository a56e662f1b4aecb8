// libFuzzer target: any bytes as a sequence file are loaded, and a successful load is run for a
// bounded number of lines, with the device and measurement words of the program (no drive is
// attached, waits are cut short). The oracle: the run with compiled lines and the run by the token
// walk alone give the same output, errors, final line and variable values.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "app/walk_oracle.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = kestrin::fuzz::ScratchFile("input.seq");
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    // Kept from input to input: a fresh context per input cost more than most inputs' runs. A
    // sequence that read the clock and ran differently may have left the two contexts apart (a
    // measurement taken in one run and not in the other), so both are made anew after one.
    static std::unique_ptr<kestrin::OracleRunner> compiled, walked;
    // Their measurement files go to memory: sweeps open and truncate theirs at every call.
    static const std::filesystem::path programFolder =
        std::filesystem::path(kestrin::fuzz::FolderRemovedAtExit("kestrin-fuzz-sequence", true)) / "bin";
    if (!compiled) {
        compiled = std::make_unique<kestrin::OracleRunner>(false, programFolder);
        walked = std::make_unique<kestrin::OracleRunner>(true, programFolder);
    }
    const kestrin::RunRecord a = compiled->Run(path, 2000);
    const kestrin::RunRecord b = walked->Run(path, 2000);
    if (!kestrin::SameRuns(a, b)) std::abort();
    if (!kestrin::SameRecords(a, b)) compiled.reset();
    return 0;
}
