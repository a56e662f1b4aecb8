#include "design/pid_values.h"

#include <cstdio>

#include "base/text_number.h"

namespace kestrin {

std::optional<RangeViolation> TakePidDesignValues(const PidDesignValues& e, PidDesignValues& v) {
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
    PidDesignValues taken = values;
    return TakePidDesignValues(values, taken);
}

bool GridSettingsDiffer(const PidDesignValues& a, const PidDesignValues& b) {
    return a.start != b.start || a.stop != b.stop || a.division != b.division;
}

std::string FormatParameterFile(const PidDesignValues& v, const FilterSet& set) {
    std::string text;
    char line[256];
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

std::optional<FilterLine> ParseFilterLine(std::string_view line) {
    const size_t tab1 = line.find('\t');
    if (tab1 == std::string_view::npos) return std::nullopt;
    const size_t tab2 = line.find('\t', tab1 + 1);
    const std::string_view type = line.substr(tab1 + 1, tab2 == std::string_view::npos ? tab2 : tab2 - tab1 - 1);
    FilterLine f{};
    if (type == "NF") {
        f.type = FilterType::Notch;
    } else if (type == "LPF") {
        f.type = FilterType::LowPass;
    } else {
        return std::nullopt;
    }
    const std::string_view third = tab2 == std::string_view::npos ? std::string_view{} : line.substr(tab2 + 1);
    f.omega = LeadingDouble(third);
    if (f.omega <= 0) f.omega = 1.0;
    f.zn1 = LeadingDouble(AfterFirstTab(third));
    f.zn2 = LeadingDouble(line.substr(line.rfind('\t') + 1));
    return f;
}

std::vector<FilterLine> ParseParameterFile(std::string_view text, PidDesignValues& v) {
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
    std::vector<FilterLine> filters;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t tab = line.find('\t');
        const std::string_view key = tab == std::string_view::npos ? std::string_view{} : line.substr(0, tab);
        const std::string_view value = AfterFirstTab(line);
        if (key == "Div") v.division = LeadingInteger(value);
        for (const DoubleKey& k : kDoubles) {
            if (key == k.key) v.*k.field = LeadingDouble(value);
        }
        if (key.size() == 1 && key[0] >= '1' && key[0] <= '8') {
            if (auto f = ParseFilterLine(line)) filters.push_back(*f);
        }
    }
    return filters;
}

}  // namespace kestrin
