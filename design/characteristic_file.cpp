/*
 * Reads and writes paired gain and phase characteristic files. ReadCharacteristicFiles walks the
 * gain file's lines and takes each point's phase from the phase file's line at the same index.
 * ReadMeasuredCharacteristic then trims the points to the "#Reso" count. CharacteristicCache wraps
 * that read and redoes it only when the paths, or either file's size or write time, differ from
 * the last read. The writing side builds the header, the data lines and whole files as CR LF text.
 */
#include "design/characteristic_file.h"

#include <algorithm>
#include <cstdio>

#include "design/file_text.h"
#include "design/frequency_grid.h"
#include "base/text_number.h"

namespace kestrin {
namespace {

// Matches "#Reso" anywhere in the line, not only at its start.
bool IsResoLine(std::string_view line) { return line.find("#Reso") != std::string_view::npos; }
bool IsHeaderLine(std::string_view line) { return !line.empty() && line.front() == '#'; }
// A blank line (a trailing empty line of an edited file) is no point at 0 Hz.
bool IsDataLine(std::string_view line) { return !line.empty() && !IsHeaderLine(line); }

int ResoCountOf(std::string_view line) { return ClampGridPoints(LeadingInteger(AfterFirstTab(line))); }

}  // namespace

std::optional<Characteristic> ReadCharacteristicFiles(const std::filesystem::path& gainPath,
                                                      const std::filesystem::path& phasePath, size_t capacity) {
    const auto gainLines = ReadTextLines(gainPath);
    const auto phaseLines = ReadTextLines(phasePath);
    if (!gainLines || !phaseLines) return std::nullopt;
    Characteristic c;
    c.cut = gainLines->cut || phaseLines->cut;
    // Pairing is by line index, not frequency, so both files need their header lines at the same
    // positions. Phase lines past the gain file's end are never read.
    for (size_t k = 0; k < gainLines->lines.size(); ++k) {
        const std::string& line = gainLines->lines[k];
        if (IsResoLine(line)) {
            // A later "#Reso" line replaces an earlier one.
            c.resoCount = ResoCountOf(line);
            continue;
        }
        // Past capacity the loop keeps going, so a "#Reso" line after the data still sets the
        // count.
        if (!IsDataLine(line) || c.Points() >= capacity) continue;
        const std::string_view phaseLine = k < phaseLines->lines.size() ? std::string_view(phaseLines->lines[k]) : "";
        c.frequency.push_back(static_cast<float>(LeadingDouble(line)));
        c.gainDb.push_back(static_cast<float>(LeadingDouble(AfterFirstTab(line))));
        c.phaseDeg.push_back(phaseLine.empty() ? 0.0f : static_cast<float>(LeadingDouble(AfterFirstTab(phaseLine))));
    }
    return c;
}

std::optional<Characteristic> ReadMeasuredCharacteristic(const CharacteristicPaths& files) {
    auto c = ReadCharacteristicFiles(files.gain, files.phase, kMaxGridPoints);
    if (!c) return c;
    // Example: 200 points with "#Reso" 150 keep 150; "#Reso" 300 keeps the 200 read; a file with
    // no "#Reso" line keeps none.
    const size_t n = std::min(c->Points(), static_cast<size_t>(c->resoCount));
    c->frequency.resize(n);
    c->gainDb.resize(n);
    c->phaseDeg.resize(n);
    return c;
}

// Any filesystem error yields the default stamp, so a missing file compares equal between reads.
// Its failed result stays cached until the file appears or a reread is asked for.
CharacteristicCache::Stamp CharacteristicCache::StampOf(const std::filesystem::path& path) {
    std::error_code ec;
    Stamp stamp{std::filesystem::last_write_time(path, ec), 0};
    if (ec) return {};
    stamp.size = std::filesystem::file_size(path, ec);
    return ec ? Stamp{} : stamp;
}

const std::optional<Characteristic>& CharacteristicCache::Read(const CharacteristicPaths& files, bool reread) {
    const Stamp gain = StampOf(files.gain), phase = StampOf(files.phase);
    const bool same = read_ && files.gain == files_.gain && files.phase == files_.phase && gain == gainStamp_ &&
                      phase == phaseStamp_;
    // The reference is to the cached member, which the next Read that reads replaces.
    if (same && !reread) return value_;
    files_ = files;
    gainStamp_ = gain;
    phaseStamp_ = phase;
    read_ = true;
    // A failed read is cached too, under the stamps just taken.
    value_ = ReadMeasuredCharacteristic(files);
    return value_;
}

int ReadResoCount(const std::filesystem::path& gainPath) {
    const auto lines = ReadTextLines(gainPath);
    if (!lines) return 0;
    int count = 0;
    for (const std::string& line : lines->lines) {
        // The last "#Reso" line wins.
        if (IsResoLine(line)) count = ResoCountOf(line);
    }
    return count;
}

std::vector<float> ReadFrequencyColumn(const std::filesystem::path& gainPath, size_t capacity) {
    std::vector<float> column;
    const auto lines = ReadTextLines(gainPath);
    if (!lines) return column;
    for (const std::string& line : lines->lines) {
        if (column.size() >= capacity) break;
        // Header lines, "#Reso" included, and blank lines add no value.
        if (IsDataLine(line)) column.push_back(static_cast<float>(LeadingDouble(line)));
    }
    return column;
}

std::string CharacteristicFileHeader(std::string_view label, std::string_view quantity, int resoCount) {
    std::string text;
    text.append(label).append("\r\n");
    char line[64];
    std::snprintf(line, sizeof line, "#Reso\t%d\r\n", resoCount);
    text += line;
    text.append("#Freq\t").append(quantity).append("\r\n");
    text += "#--------------------------------\r\n";
    return text;
}

std::string CharacteristicFileLine(double frequency, double value) {
    char line[128];
    std::snprintf(line, sizeof line, "%lf\t%lf\r\n", frequency, value);
    return line;
}

std::string FormatCharacteristicFile(std::string_view label, std::string_view quantity,
                                     const std::vector<float>& frequency, const std::vector<float>& values) {
    // "#Reso" is the frequency vector's size, while data lines are written only for indices both
    // vectors have.
    std::string text = CharacteristicFileHeader(label, quantity, static_cast<int>(frequency.size()));
    for (size_t i = 0; i < frequency.size() && i < values.size(); ++i)
        text += CharacteristicFileLine(frequency[i], values[i]);
    return text;
}

// Fixed file names inside the folder; OpenLoopFiles follows the same pattern.
CharacteristicPaths PlantFiles(const std::filesystem::path& graphFolder) {
    return {graphFolder / "plant_gain.txt", graphFolder / "plant_phase.txt"};
}

CharacteristicPaths OpenLoopFiles(const std::filesystem::path& graphFolder) {
    return {graphFolder / "open_gain.txt", graphFolder / "open_phase.txt"};
}

}  // namespace kestrin
