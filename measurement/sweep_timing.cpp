/*
 * Writes and reads the timing file that sits beside a sweep's characteristic files. The header and
 * point lines are built with snprintf, and ReadSweepTiming parses them back. The two '#' key lines
 * give the periods, and every other non-'#' line gives one point. A file is rejected unless both
 * periods come out positive.
 */
#include "measurement/sweep_timing.h"

#include <cstdio>
#include <string_view>

#include "design/file_text.h"
#include "base/text_number.h"

namespace kestrin {
namespace {

// Each key ends in its tab, so the value is whatever follows the first tab of the line.
constexpr std::string_view kSamplePeriodKey = "#SamplePeriod\t";
constexpr std::string_view kControlPeriodKey = "#ControlPeriod\t";

bool StartsWith(std::string_view line, std::string_view key) { return line.substr(0, key.size()) == key; }

}  // namespace

const char* SweepTimingFileName(bool plant) { return plant ? "plant_timing.txt" : "open_timing.txt"; }

std::string SweepTimingHeader(double samplePeriod) {
    char text[160];
    std::snprintf(text, sizeof text, "#Timing\r\n%s%lf\r\n%s%lf\r\n#Freq\tInjectionRate\r\n", kSamplePeriodKey.data(),
                  samplePeriod, kControlPeriodKey.data(), kControlPeriod);
    return std::string(text) + "#--------------------------------\r\n";
}

std::string SweepTimingLine(double hz, const InjectionRate& rate) {
    char line[96];
    std::snprintf(line, sizeof line, "%lf\t%lf\r\n", hz, rate.samplesPerSecond);
    return line;
}

std::optional<SweepTiming> ReadSweepTiming(const std::filesystem::path& path) {
    const auto lines = ReadTextLines(path);
    if (!lines) return std::nullopt;
    SweepTiming t;
    // Starting at zero instead of kControlPeriod means a file with no #ControlPeriod line is
    // rejected, not given the default.
    t.controlPeriod = 0;
    for (const std::string& line : lines->lines) {
        if (StartsWith(line, kSamplePeriodKey)) t.samplePeriod = LeadingDouble(AfterFirstTab(line));
        if (StartsWith(line, kControlPeriodKey)) t.controlPeriod = LeadingDouble(AfterFirstTab(line));
        // Both key lines begin with '#', so they are parsed above and then skipped here like every
        // other header line.
        if (line.empty() || line.front() == '#') continue;
        t.points.push_back({LeadingDouble(line), LeadingDouble(AfterFirstTab(line))});
    }
    // Written as negated comparisons so that a NaN period is also rejected.
    if (!(t.samplePeriod > 0) || !(t.controlPeriod > 0)) return std::nullopt;
    return t;
}

}  // namespace kestrin
