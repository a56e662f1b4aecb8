#pragma once
// The plant the automatic tuning designs against: its frequency response on a grid and, point by
// point, whether the point can be trusted. It is one value on purpose: the measured plant with the
// measurement's quality figures, or the plant made from the loop estimate, without the tuning
// knowing which.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "design/characteristic_file.h"

namespace kestrin {

// Why a point is (not) used.
enum class PointTrust {
    Trusted,
    LowSignal,  // the measurement's signal-to-noise figure lies below kMinTrustedSnrDb
    Mirrored,   // at or above half the controller rate, where the digital responses repeat mirrored
    Unusable,   // not a finite value, or a frequency that does not rise
    // An estimate point that leans on folded frequencies above the sweep which the fitted model
    // cannot stand for (measurement/loop_estimate.h)
    Unsupported,
    // Between two trusted points, from the fitted model through them: the fine grid margins and
    // resonances are judged on
    Interpolated,
};

// A point whose tone carries less power than everything else in its channel is left out. The
// measurement reads one DFT bin of about a thousand, so broadband noise at this figure still leaves
// the point within a few tenths of a dB; what the figure catches below it is the distortion of
// friction at the lowest frequencies, which corrupts the point itself.
inline constexpr double kMinTrustedSnrDb = 0.0;
// Half the 1 kHz controller rate.
inline constexpr double kControllerNyquistHz = 500.0;

struct TunePlant {
    std::vector<float> frequency;  // Hz
    std::vector<float> gainDb;
    std::vector<float> phaseDeg;
    std::vector<PointTrust> trust;  // one per point

    size_t Points() const { return frequency.size(); }
    bool Trusted(size_t i) const { return trust[i] == PointTrust::Trusted || trust[i] == PointTrust::Interpolated; }
    size_t Count(PointTrust t) const;
};

// The signal-to-noise figure per point of a quality file ("#" headers, then frequency, the two
// amplitudes and the figure in dB per line). Nothing when the file cannot be read.
struct QualityPoint {
    float frequency;
    float snrDb;
};
std::optional<std::vector<QualityPoint>> ReadQualityFile(const std::filesystem::path& path);

// The plant with every point judged. A quality line counts for the point of the frequency it names
// (the same index first); a point without one is judged by its values alone.
TunePlant MakeTunePlant(const Characteristic& measured, const std::vector<QualityPoint>& quality);

// A plant curve of a graph folder judged by its plant_quality.txt when there is one.
TunePlant JudgeByPlantQuality(const Characteristic& curve, const std::filesystem::path& graphFolder);

// The measured plant of a graph folder (plant_gain.txt, plant_phase.txt) judged by
// plant_quality.txt when there is one. Nothing when the plant files cannot be read.
std::optional<TunePlant> ReadTunePlant(const std::filesystem::path& graphFolder);

}  // namespace kestrin
