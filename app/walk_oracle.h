#pragma once
// The differential oracle of the compiled lines: a sequence is loaded and run once with its lines
// compiled and once by the token walk alone, each in a fresh context with the program's words (no
// drive attached, waits cut short); the two records must be equal.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrin {

struct RunRecord {
    std::vector<std::string> output;  // every posted line, the load's and the run's
    int load = 0;                     // the LoadResult
    int lastCode = 0, lastLine = 0;
    bool errorFlag = false, capacityFlag = false;
    int line = 0, callDepth = 0;
    std::string storage;              // the bytes of every variable and array store
    bool readsClock = false;          // the text names a word that reads the clock
};

class AppContext;
class Interpreter;

// One context and interpreter that load and run many sequences in turn, as a fuzz target does:
// every run starts with the variables, arrays, blocks, errors and held print line of a fresh
// interpreter.
class OracleRunner {
public:
    // Measurement files go to the graph folder of `programFolder` (empty: the executable's folder).
    explicit OracleRunner(bool walkOnly, const std::filesystem::path& programFolder = {});
    ~OracleRunner();
    OracleRunner(const OracleRunner&) = delete;
    OracleRunner& operator=(const OracleRunner&) = delete;

    // Loads `path` and runs it from the top for at most `maxLines` lines.
    RunRecord Run(const std::filesystem::path& path, int maxLines);

private:
    std::unique_ptr<AppContext> context_;
    std::unique_ptr<Interpreter> in_;
    RunRecord* record_ = nullptr;
};

// The same in a fresh context with the program folder `programFolder` (empty: the default rule).
RunRecord RecordRun(const std::filesystem::path& path, bool walkOnly, int maxLines,
                    const std::filesystem::path& programFolder = {});
// Equal records in every field.
bool SameRecords(const RunRecord& a, const RunRecord& b);
// Equal records; of a sequence that reads the clock only the load's result is compared.
bool SameRuns(const RunRecord& a, const RunRecord& b);

}  // namespace kestrin
