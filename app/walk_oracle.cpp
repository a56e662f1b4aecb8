/*
 * Loads and runs a sequence file on one reused interpreter and takes a snapshot of everything that
 * can be observed afterwards: the posted lines, the load result, the error state, the line
 * reached, the call depth and the raw bytes of every store. Two such records, one from the
 * compiled lines and one from the token walk, can then be compared. OracleRunner owns the context
 * and the interpreter. Run resets the state of each run, steps through the lines with a cap, then
 * records the result. While a run lasts, record_ points at the record being filled, because the
 * output callback set up in the constructor writes through it.
 */
#include "app/walk_oracle.h"

#include <fstream>
#include <iterator>

#include "app/app_context.h"
#include "device/device_words.h"
#include "interpreter/interpreter.h"
#include "measurement/measurement_words.h"

namespace kestrin {
namespace {

template <typename T>
void AppendBytes(std::string& out, const T* values, size_t count) {
    // Raw object bytes are copied, so two stores compare equal only when every value matches bit
    // for bit, floats included.
    out.append(reinterpret_cast<const char*>(values), count * sizeof(T));
    out.push_back('|');
}

template <typename T>
void AppendBytes(std::string& out, const std::vector<T>& store) { AppendBytes(out, store.data(), store.size()); }

// The elements of the arrays a run declared.
template <typename T>
void AppendArrayBytes(std::string& out, const ZeroedArray<T>& store, int arrays) {
    // Only the declared arrays are taken. For example, 2 int arrays give 2 * kArrayElements ints,
    // and elements beyond them never take part in the comparison.
    AppendBytes(out, store.data(), static_cast<size_t>(arrays) * cap::kArrayElements);
}

std::string StorageBytes(const Storage& s) {
    std::string out;
    AppendBytes(out, s.intVars);
    AppendBytes(out, s.longVars);
    AppendBytes(out, s.floatVars);
    AppendArrayBytes(out, s.intArrays, s.arrayCounts[kStoreInt]);
    AppendArrayBytes(out, s.longArrays, s.arrayCounts[kStoreLong]);
    AppendArrayBytes(out, s.floatArrays, s.arrayCounts[kStoreFloat]);
    return out;
}

bool ReadsClock(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // This is a plain text search, so the word inside a comment or a string also marks the
    // sequence. That only loosens the comparison.
    return text.find("gettime") != std::string::npos || text.find("check_time") != std::string::npos;
}

}  // namespace

bool SameRecords(const RunRecord& a, const RunRecord& b) {
    return a.storage == b.storage && a.output == b.output && a.load == b.load && a.lastCode == b.lastCode &&
           a.lastLine == b.lastLine && a.errorFlag == b.errorFlag && a.capacityFlag == b.capacityFlag &&
           a.line == b.line && a.callDepth == b.callDepth;
}

bool SameRuns(const RunRecord& a, const RunRecord& b) {
    // What a sequence does after reading the clock (check_time prints the milliseconds it measured,
    // and the value can steer the run) may differ from run to run; only its load is compared.
    if (a.readsClock && b.readsClock) return a.load == b.load;
    return SameRecords(a, b);
}

OracleRunner::OracleRunner(bool walkOnly, const std::filesystem::path& programFolder)
    : context_(std::make_unique<AppContext>(programFolder)) {
    // Lines can be recorded only while Run has record_ pointing at its record. That includes the
    // lines LoadSequence posts.
    in_ = std::make_unique<Interpreter>(context_->clock, context_->session.abortWaits,
                                        [this](std::string_view line) { record_->output.emplace_back(line); });
    RegisterDeviceWords(*in_, context_->deviceWords);
    RegisterMeasurementWords(*in_, context_->measurementWords);
    // This flag is what separates the two sides of the oracle: compiled lines, or the token walk
    // alone.
    in_->SetWalkOnly(walkOnly);
    // A non-zero abortWaits cuts waits short, so the delays in a sequence do not slow the oracle
    // down.
    in_->abortWaits = 1;
}

OracleRunner::~OracleRunner() = default;

RunRecord OracleRunner::Run(const std::filesystem::path& path, int maxLines) {
    RunRecord record;
    record_ = &record;
    Interpreter& in = *in_;
    // What ResetInterpreter keeps from one load to the next, as a fresh interpreter has it.
    in.store = Storage{};
    in.blocks = Blocks{};
    in.errors = ErrorState{};
    in.printLine.clear();
    in.callDepth = 0;
    in.checkpointArmed = false;
    // The checkpoint is taken from the shared clock at this moment, not from zero.
    in.checkpointMs = in.clock.ProcessMs();  // as the clock of a new context would stand
    in.ResetInterpreter();
    record.load = static_cast<int>(in.LoadSequence(path));
    if (record.load == static_cast<int>(LoadResult::kOk)) {
        in.run.runRequested = 1;
        in.run.execState = kExecRunning;
        // The run stops at maxLines even when the sequence loops forever. It also stops once the
        // run is no longer requested or the interpreter has halted.
        for (int i = 0; i < maxLines && in.run.runRequested && in.run.execState != kExecHalted; ++i) in.ExecuteNextLine();
    }
    record.lastCode = in.errors.lastCode;
    record.lastLine = in.errors.lastLine;
    record.errorFlag = in.errors.errorFlag;
    record.capacityFlag = in.errors.capacityFlag;
    record.line = in.Line();
    record.callDepth = in.callDepth;
    record.storage = StorageBytes(in.store);
    // This is decided from the file's text after the run, not from what the run did.
    record.readsClock = ReadsClock(path);
    // record_ is cleared before the local record is returned, so it never points at a record that
    // has gone.
    record_ = nullptr;
    return record;
}

RunRecord RecordRun(const std::filesystem::path& path, bool walkOnly, int maxLines,
                    const std::filesystem::path& programFolder) {
    // Each call gets a runner of its own, with a new context and interpreter that are dropped
    // afterwards.
    return OracleRunner(walkOnly, programFolder).Run(path, maxLines);
}

}  // namespace kestrin
