#pragma once
// Characteristic files: a gain file and a phase file of the same shape, "#..." header lines
// (among them "#Reso\t<points>") followed by "<frequency>\t<value>" lines, CR LF line ends.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

struct Characteristic {
    std::vector<float> frequency;  // Hz
    std::vector<float> gainDb;
    std::vector<float> phaseDeg;
    int resoCount = 0;  // the "#Reso" count; may differ from the points read
    bool cut = false;   // a file ended inside a line (its writer was cut off); that line is left out

    size_t Points() const { return frequency.size(); }
};

// A gain file and its phase file.
struct CharacteristicPaths {
    std::filesystem::path gain;
    std::filesystem::path phase;
};

// Reads a gain file and its phase file line by line in step. At most `capacity` points are
// stored; a phase line that is empty (or missing) leaves that point's phase 0. Nothing when
// either file cannot be opened.
[[nodiscard]] std::optional<Characteristic> ReadCharacteristicFiles(const std::filesystem::path& gainPath,
                                                      const std::filesystem::path& phasePath, size_t capacity);

// The measured points of a pair of files: at most its "#Reso" count of them (a measurement that
// ended early has fewer). Nothing when either file cannot be opened.
[[nodiscard]] std::optional<Characteristic> ReadMeasuredCharacteristic(const CharacteristicPaths& files);

// The measured characteristic of a pair of files, kept between reads: read again only when a path,
// or either file's size or modification time, changed (the live design update asks at every key).
class CharacteristicCache {
public:
    // The files' characteristic; `reread` reads them whatever their stamps. Nothing when either file
    // cannot be opened.
    const std::optional<Characteristic>& Read(const CharacteristicPaths& files, bool reread);

private:
    struct Stamp {
        std::filesystem::file_time_type time{};
        std::uintmax_t size = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp StampOf(const std::filesystem::path& path);

    CharacteristicPaths files_;
    Stamp gainStamp_, phaseStamp_;
    bool read_ = false;
    std::optional<Characteristic> value_;
};

// The "#Reso" count of a gain file, 0 when the file or the line is missing.
[[nodiscard]] int ReadResoCount(const std::filesystem::path& gainPath);

// The first column of a gain file's data lines, at most `capacity` of them.
std::vector<float> ReadFrequencyColumn(const std::filesystem::path& gainPath, size_t capacity);

// The four header lines of this format: `label` ("#PLANT", "#Openloop", "#Predicted"), the
// "#Reso" count, the column heading with `quantity` ("Gain" or "Phase"), the rule; CR LF ends.
std::string CharacteristicFileHeader(std::string_view label, std::string_view quantity, int resoCount);
// One data line: frequency and value with six decimals, CR LF.
std::string CharacteristicFileLine(double frequency, double value);

// A whole file of this format, "#Reso" counting the points given.
std::string FormatCharacteristicFile(std::string_view label, std::string_view quantity,
                                     const std::vector<float>& frequency, const std::vector<float>& values);

// The measured plant files of a graph folder, and the measured open loop.
CharacteristicPaths PlantFiles(const std::filesystem::path& graphFolder);
CharacteristicPaths OpenLoopFiles(const std::filesystem::path& graphFolder);

}  // namespace kestrin
