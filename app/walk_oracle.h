#pragma once
// The differential oracle of the compiled lines: a sequence is loaded and run once with its lines
// compiled and once by the token walk alone, each in a fresh context with the program's words (no
// drive attached, waits cut short); the two records must be equal.
#include <filesystem>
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

// Loads `path` and runs it from the top for at most `maxLines` lines.
RunRecord RecordRun(const std::filesystem::path& path, bool walkOnly, int maxLines);
// Equal records; the variable values of a sequence that reads the clock are not compared.
bool SameRuns(const RunRecord& a, const RunRecord& b);

}  // namespace kestrin
