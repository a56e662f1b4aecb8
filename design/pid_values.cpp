/*
 * Checks the PID design dialog's values against their ranges, and writes and reads the
 * tab-separated parameter file that holds them with the filter stages. TakePidDesignValues feeds
 * each field to a ValueTaker with its control number, label and bounds, and FirstOutOfRange reuses
 * it on a copy. The writer emits an empty-type line for each unused filter slot. The reader hands
 * lines keyed 1 to 8 to ParseFilterLine, which skips those lines without error.
 */
#include "design/pid_values.h"

#include <cstdio>

#include "base/text_number.h"

namespace kestrin {

std::optional<RangeViolation> TakePidDesignValues(const PidDesignValues& e, PidDesignValues& v) {
    // Numeric fields go in dialog order with control number, label and bounds; the six flags go
    // without bounds.
    ValueTaker t;
    t.Take(1000, "P", e.p, v.p, 0, 1000000);
    t.Take(1001, "I", e.i, v.i, 0, 1000000);
    t.Take(1025, "D", e.d, v.d, 0, 1000000);
    t.Take(1027, "Start :", e.start, v.start, 1, 1000);
    t.Take(1028, "Stop :", e.stop, v.stop, 1, 1000);
    t.Take(1029, "Division :", e.division, v.division, 1, 1000);
    t.Take(1031, "PID遅延時間 :", e.pidDelay, v.pidDelay, 0, 10);
    t.Take(1032, "IIR遅延時間 :", e.iirDelay, v.iirDelay, 0, 10);
    t.Take(e.specifiedGrid, v.specifiedGrid);
    t.Take(e.drawPid, v.drawPid);
    t.Take(e.useFilters, v.useFilters);
    t.Take(e.drawPlant, v.drawPlant);
    t.Take(e.drawPredicted, v.drawPredicted);
    t.Take(e.drawMeasured, v.drawMeasured);
    return t.Violation();
}

std::optional<RangeViolation> FirstOutOfRange(const PidDesignValues& values) {
    // The taker writes into this copy, so the caller's values never change; only the violation is
    // kept.
    PidDesignValues taken = values;
    return TakePidDesignValues(values, taken);
}

bool GridSettingsDiffer(const PidDesignValues& a, const PidDesignValues& b) {
    return a.start != b.start || a.stop != b.stop || a.division != b.division;
}

std::string FormatParameterFile(const PidDesignValues& v, const FilterSet& set) {
    std::string text;
    char line[256];
    // %g keeps six significant digits, so 0.00022 is written as 0.00022 but 1234567 as
    // 1.23457e+06.
    auto add = [&](const char* key, double value) {
        std::snprintf(line, sizeof line, "%s\t%g\r\n", key, value);
        text += line;
    };
    add("P", v.p);
    add("I", v.i);
    add("D", v.d);
    add("Start", v.start);
    add("Stop", v.stop);
    std::snprintf(line, sizeof line, "Div\t%d\r\n", v.division);
    text += line;
    add("DlyPID", v.pidDelay);
    add("DlyIIR", v.iirDelay);
    for (int k = 0; k < kFilterSlots; ++k) {
        const FilterStage& s = set.Slot(k);
        // Unused slots get an empty type field, which ParseFilterLine reads back as an empty slot.
        if (k >= set.Count()) {
            std::snprintf(line, sizeof line, "%d\t\t0\t0\t0\r\n", k + 1);
        } else if (s.type == FilterType::Notch) {
            std::snprintf(line, sizeof line, "%d\tNF\t%g\t%g\t%g\r\n", k + 1, s.notchOmega, s.notchZn1, s.notchZn2);
        } else {
            std::snprintf(line, sizeof line, "%d\tLPF\t%g\t%g\t0\r\n", k + 1, s.lowPassOmega, s.lowPassZn);
        }
        text += line;
    }
    return text;
}

namespace {

// Slot, type, ωn, Zn1, Zn2.
constexpr size_t kFilterFields = 5;

// Consecutive tabs give empty fields, so "1\t\t0\t0\t0" splits into five fields with an empty
// second one.
std::vector<std::string_view> TabFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (size_t from = 0;;) {
        const size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string_view::npos ? tab : tab - from));
        if (tab == std::string_view::npos) return fields;
        from = tab + 1;
    }
}

// A field of the file as a message quotes it: control characters as '?', at most 40 bytes (cut
// between two characters).
std::string Quoted(std::string_view text) {
    constexpr size_t kMaxQuoted = 40;
    const bool cut = text.size() > kMaxQuoted;
    if (cut) {
        // Walks back past UTF-8 continuation bytes so the cut never splits a character: a
        // three-byte character starting at byte 39 leaves 39 bytes.
        size_t end = kMaxQuoted;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text = text.substr(0, end);
    }
    std::string quoted = "\"";
    for (char c : text) quoted += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return quoted + (cut ? "...\"" : "\"");
}

std::string NotANumber(std::string_view name, std::string_view text, const char* kind = "a finite number") {
    return std::string(name) + " " + Quoted(text) + ": not " + kind;
}

}  // namespace

FilterLineContent ParseFilterLine(std::string_view line) {
    const std::vector<std::string_view> fields = TabFields(line);
    if (fields.size() < 2 || fields[1].empty()) return {};  // an empty slot
    FilterLine f{};
    if (fields[1] == "NF") {
        f.type = FilterType::Notch;
    } else if (fields[1] == "LPF") {
        f.type = FilterType::LowPass;
    } else {
        return {std::nullopt, "filter type " + Quoted(fields[1]) + ": neither NF nor LPF"};
    }
    // Checked after the type, so an unknown type is reported first; the slot field is never read
    // here.
    if (fields.size() != kFilterFields) {
        return {std::nullopt, "a filter line has 5 fields (slot, type, ωn, Zn1, Zn2), this one " +
                                  std::to_string(fields.size())};
    }
    const char* names[] = {"ωn", "Zn1", "Zn2"};
    double* values[] = {&f.omega, &f.zn1, &f.zn2};
    for (size_t k = 0; k < 3; ++k) {
        const auto v = WholeFiniteNumber(fields[k + 2]);
        if (!v) return {std::nullopt, NotANumber(names[k], fields[k + 2])};
        *values[k] = *v;
    }
    // A parsed ωn of zero or less is kept as 1.0, not refused.
    if (f.omega <= 0) f.omega = 1.0;
    return {f, {}};
}

ParameterFileContent ParseParameterFile(std::string_view text, PidDesignValues& values) {
    struct DoubleKey {
        std::string_view key;
        double PidDesignValues::*field;
    };
    static constexpr DoubleKey kDoubles[] = {
        {"P", &PidDesignValues::p},           {"I", &PidDesignValues::i},
        {"D", &PidDesignValues::d},           {"Start", &PidDesignValues::start},
        {"Stop", &PidDesignValues::stop},     {"DlyPID", &PidDesignValues::pidDelay},
        {"DlyIIR", &PidDesignValues::iirDelay},
    };
    // Changes go to a copy, written back only at the end, so a refusal leaves values unchanged.
    PidDesignValues v = values;
    ParameterFileContent content;
    bool known = false;
    // Blank lines are counted too, so an error names the file's own line.
    for (int number = 1; !text.empty(); ++number) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still read; a trailing newline adds no empty line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t tab = line.find('\t');
        // A line without a tab has an empty key, which matches nothing and is ignored.
        const std::string_view key = tab == std::string_view::npos ? std::string_view{} : line.substr(0, tab);
        const std::string_view value = AfterFirstTab(line);
        std::string error;
        if (key == "Div") {
            known = true;
            if (auto n = WholeInteger(value)) v.division = *n;
            else error = NotANumber(key, value, "a whole number");
        }
        for (const DoubleKey& k : kDoubles) {
            if (key != k.key) continue;
            known = true;
            if (auto x = WholeFiniteNumber(value)) v.*k.field = *x;
            else error = NotANumber(key, value);
        }
        // An empty slot's filter line still counts as known but adds no stage.
        if (key.size() == 1 && key[0] >= '1' && key[0] <= '8') {
            known = true;
            FilterLineContent f = ParseFilterLine(line);
            if (f.stage) content.filters.push_back(*f.stage);
            error = std::move(f.error);
        }
        // The first bad line ends the read; filters gathered so far are dropped.
        if (!error.empty()) return {{}, ParameterFileError{number, std::move(error)}};
    }
    if (!known) {
        return {{}, ParameterFileError{0, "no line of a parameter file (P, I, D, Start, Stop, Div, DlyPID, DlyIIR "
                                          "or a filter line 1 to 8, each a key, a tab and its value)"}};
    }
    values = v;
    return content;
}

}  // namespace kestrin
