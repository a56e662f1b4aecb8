#include "design/tune_plant.h"

#include <algorithm>
#include <cmath>

#include "design/file_text.h"
#include "base/text_number.h"

namespace kestrin {
namespace {

// Relative difference below which a quality line and a plant point name the same frequency
// (both files print six decimals of the same effective frequency).
constexpr double kSameFrequency = 1e-5;

bool IsQualityDataLine(std::string_view line) { return !line.empty() && line.front() != '#'; }

// The text after the n-th tab (n >= 1); empty when the line has fewer.
std::string_view AfterTabs(std::string_view line, int n) {
    for (int k = 0; k < n; ++k) line = AfterFirstTab(line);
    return line;
}

bool SameFrequency(float a, float b) { return std::abs(a - b) <= kSameFrequency * std::max(std::abs(a), 1.0f); }

// The quality line of the same frequency: the one at the same index, else any (a plant made from
// the loop estimate lacks the points left out of it).
const QualityPoint* QualityFor(const std::vector<QualityPoint>& quality, size_t i, float frequency) {
    if (i < quality.size() && SameFrequency(quality[i].frequency, frequency)) return &quality[i];
    for (const QualityPoint& q : quality)
        if (SameFrequency(q.frequency, frequency)) return &q;
    return nullptr;
}

}  // namespace

size_t TunePlant::Count(PointTrust t) const { return static_cast<size_t>(std::count(trust.begin(), trust.end(), t)); }

std::optional<std::vector<QualityPoint>> ReadQualityFile(const std::filesystem::path& path) {
    const auto lines = ReadTextLines(path);
    if (!lines) return std::nullopt;
    std::vector<QualityPoint> points;
    for (const std::string& line : lines->lines) {
        if (!IsQualityDataLine(line)) continue;
        points.push_back({static_cast<float>(LeadingDouble(line)), static_cast<float>(LeadingDouble(AfterTabs(line, 3)))});
    }
    return points;
}

TunePlant MakeTunePlant(const Characteristic& measured, const std::vector<QualityPoint>& quality) {
    TunePlant plant{measured.frequency, measured.gainDb, measured.phaseDeg, {}};
    float previous = 0;
    for (size_t i = 0; i < plant.Points(); ++i) {
        const float f = plant.frequency[i];
        const bool usable = std::isfinite(f) && std::isfinite(plant.gainDb[i]) && std::isfinite(plant.phaseDeg[i]) &&
                            f > previous;
        const QualityPoint* q = QualityFor(quality, i, f);
        PointTrust t = PointTrust::Trusted;
        if (!usable) {
            t = PointTrust::Unusable;
        } else if (f >= kControllerNyquistHz) {
            t = PointTrust::Mirrored;
        } else if (q && !(q->snrDb >= kMinTrustedSnrDb)) {
            t = PointTrust::LowSignal;
        }
        if (usable) previous = f;
        plant.trust.push_back(t);
    }
    return plant;
}

TunePlant JudgeByPlantQuality(const Characteristic& curve, const std::filesystem::path& graphFolder) {
    // Written by the plant measurement beside its gain and phase files.
    const auto quality = ReadQualityFile(graphFolder / "plant_quality.txt");
    return MakeTunePlant(curve, quality.value_or(std::vector<QualityPoint>{}));
}

std::optional<TunePlant> ReadTunePlant(const std::filesystem::path& graphFolder) {
    const auto measured = ReadMeasuredCharacteristic(PlantFiles(graphFolder));
    if (!measured) return std::nullopt;
    return JudgeByPlantQuality(*measured, graphFolder);
}

}  // namespace kestrin
