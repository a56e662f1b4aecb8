// libFuzzer target: any bytes as a sequence file, loaded and run (sequence_run.h) with the device
// and measurement words of the program but no drive attached.
#include "app/app_context.h"
#include "fuzz/sequence_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kestrin::AppContext context;
    static kestrin::Interpreter& in = *context.MakeInterpreter().release();
    kestrin::fuzz::RunSequenceInput(in, data, size);
    return 0;
}
