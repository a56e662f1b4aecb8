#pragma once
// The PID design dialog's values and the parameter file param.txt that saves them with the
// filter stages: 16 lines "key\tvalue", "%g" numbers, CR LF line ends.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "design/filter_set.h"
#include "design/value_taker.h"

namespace kestrin {

struct PidDesignValues {
    double p = 2;                  // 1000
    double i = 0.1;                // 1001, per sample
    double d = 32;                 // 1025, per sample
    double start = 1;              // 1027, Hz
    double stop = 900;             // 1028, Hz
    int division = 100;            // 1029, grid points
    double pidDelay = 0.00022;     // 1031, s
    double iirDelay = 0.000105;    // 1032, s
    bool specifiedGrid = false;    // 1026 "指定周波数から演算": else the measured plant grid
    bool drawPid = false;          // 1086 "PIDﾊﾟﾗﾒｰﾀを適用する"
    bool useFilters = false;       // 1033 "ﾌｨﾙﾀを適用する"
    bool drawPlant = false;        // 1030 "PLANT特性の表示"
    bool drawPredicted = false;    // 1087 "予測されるOpenLoop特性"
    bool drawMeasured = false;     // 1088 "OpenLoopの測定結果を表示"

    bool operator==(const PidDesignValues&) const = default;
};

// Takes `entered` into `values` in the dialog's order with the ranges of its fields.
[[nodiscard]] std::optional<RangeViolation> TakePidDesignValues(const PidDesignValues& entered, PidDesignValues& values);

// The first value outside its range, if any (values loaded from a file are not checked).
[[nodiscard]] std::optional<RangeViolation> FirstOutOfRange(const PidDesignValues& values);

// Whether Start, Stop or Division differ (their edits then change text: the grid is edited).
bool GridSettingsDiffer(const PidDesignValues& a, const PidDesignValues& b);

// One filter line of the parameter file: type, ωn (0 or less read as 1.0), Zn1, Zn2.
struct FilterLine {
    FilterType type;
    double omega;
    double zn1;
    double zn2;
};

// The parameter file for these values and the first `set.Count()` stages.
std::string FormatParameterFile(const PidDesignValues& values, const FilterSet& set);

// Why a parameter file is refused: its line (from 1; 0 for the file as a whole) and what is wrong.
struct ParameterFileError {
    int line = 0;
    std::string what;
};

// The filter lines of a parameter file in the order they come, or why it is refused.
struct ParameterFileContent {
    std::vector<FilterLine> filters;
    std::optional<ParameterFileError> error;
};

// Reads parameter file text over `values`: known keys set their value (a later line wins), the
// filter lines are returned in the order they come, lines with other keys are ignored. Refused,
// with `values` left as they were: a known key whose value is not one finite number (a whole
// number for Div), a filter line the reader refuses, and a text without a single known line.
ParameterFileContent ParseParameterFile(std::string_view text, PidDesignValues& values);

// The filter line reader: a stage, nothing for an empty slot's line (no type), or why the line
// is refused (a type other than NF and LPF, not five fields, a field that is no finite number).
struct FilterLineContent {
    std::optional<FilterLine> stage;
    std::string error;
};
[[nodiscard]] FilterLineContent ParseFilterLine(std::string_view line);

}  // namespace kestrin
