// libFuzzer target: any bytes as the design files read back from a graph folder: a gain file and its
// phase file (the input split at its first 0xFF byte), a parameter file and single filter lines.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "design/characteristic_file.h"
#include "base/result_file.h"
#include "design/pid_values.h"
#include "fuzz/scratch.h"

using namespace kestrin;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t split = std::min(all.find('\xFF'), all.size());
    static const CharacteristicPaths files{fuzz::ScratchFile("gain.txt"), fuzz::ScratchFile("phase.txt")};
    if (!WriteResultFile(files.gain, std::string(all.substr(0, split))) ||
        !WriteResultFile(files.phase, std::string(all.substr(std::min(split + 1, all.size())))))
        std::abort();
    if (const auto read = ReadMeasuredCharacteristic(files)) {
        Check(read->gainDb.size() == read->Points() && read->phaseDeg.size() == read->Points());
        Check(read->Points() <= static_cast<size_t>(std::max(read->resoCount, 0)));
    }
    Check(ReadFrequencyColumn(files.gain, 64).size() <= 64);
    (void)ReadResoCount(files.gain);
    PidDesignValues values;
    const ParameterFileContent content = ParseParameterFile(all, values);
    // A refused file changes nothing; an accepted one holds finite numbers only.
    const auto finite = [](std::initializer_list<double> numbers) {
        return std::all_of(numbers.begin(), numbers.end(), [](double x) { return std::isfinite(x); });
    };
    const PidDesignValues& v = values;
    Check(content.error ? v == PidDesignValues{} : finite({v.p, v.i, v.d, v.start, v.stop, v.pidDelay, v.iirDelay}));
    for (const FilterLine& f : content.filters) Check(finite({f.omega, f.zn1, f.zn2}) && f.omega > 0);
    (void)ParseFilterLine(all.substr(0, split));
    return 0;
}
