// libFuzzer target: any bytes as what veldrix-sim reads from outside: a --drive SPEC, the fault and
// loader-fault knobs, and a --state file.
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/scratch.h"
#include "sim/drive_spec.h"
#include "sim/state_file.h"

using namespace drivesim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    DriveSpec spec;
    (void)ParseDriveSpec(text, 1, spec);
    FaultSettings faults;
    (void)ParseFaults(text, faults);
    kestrin::sim::BootLoader::Faults loaderFaults;
    (void)ParseLoaderFaults(text, loaderFaults);
    static const std::string path = kestrin::fuzz::ScratchFile("state").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    StateFile state;
    if (state.Load(path).empty()) (void)state.StoredId("drive1");
    return 0;
}
