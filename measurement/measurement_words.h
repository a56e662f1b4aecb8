#pragma once
// The measurement built-ins of the sequence language, on the drive protocol (device/protocol.h):
// step traces (trace_position, trace_velocity, read_tracedata), the injection table
// (write_injection, read_injection), the open-loop and plant frequency response (trace_openloop)
// and the rotor position initialisation (rot_init, rot_init2). Each returns 0; what goes wrong
// shows in the message channel and in the files. Every wait ends early when the run is stopped,
// and the measurement then ends at once (a sweep switches the injection off first).
#include <cstdint>

namespace kestrin {

class Interpreter;

double TracePosition(Interpreter& in, int32_t);
double TraceVelocity(Interpreter& in, int32_t);
double ReadTraceData(Interpreter& in, int32_t);
double WriteInjection(Interpreter& in, int32_t);
double ReadInjection(Interpreter& in, int32_t);
double TraceOpenLoop(Interpreter& in, int32_t);
double RotInit(Interpreter& in, int32_t);
double RotInit2(Interpreter& in, int32_t);

}  // namespace kestrin
