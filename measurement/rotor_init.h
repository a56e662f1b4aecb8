#pragma once
// The rotor position initialisation without the drive: the trial angles, the error energy of a
// move, the parabola fits of the clockwise and counter-clockwise energies, the angle written back
// and the report.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrin {

// Every angle written to the drive is taken modulo 1024 (its low 10 bits).
inline int DriveAngle(int angle) { return angle & 0x3FF; }
// The alignment vector's angle (parameter 0x40) for a preset angle.
inline int AlignmentAngle(int preset) { return DriveAngle(preset - 256); }
inline int TrialAngle(int start, int step, int k) { return start + k * step; }
// The middle of the sweep, the division cut toward zero.
inline int DefaultAngle(int start, int step, int points) { return start + ((points - 1) * step) / 2; }

// Sum of the squares of the first `sumCount` words (at most the words there are).
double ErrorEnergy(std::span<const int16_t> words, int sumCount);

// y = c0 x² + c1 x + c2.
struct Parabola {
    double c0 = 0, c1 = 0, c2 = 0;
};
// Least squares through the normal equations, solved by elimination without pivoting. Nothing
// with fewer than three distinct x or a system that gives no finite coefficients.
std::optional<Parabola> FitParabola(std::span<const double> x, std::span<const double> y);
// -c1 / (2 c0); nothing when the parabola opens downward or is flat (it has no minimum).
std::optional<double> ParabolaMinimum(const Parabola& p);

struct RotorResult {
    Parabola cw, ccw;
    double xCw = 0, xCcw = 0;  // the minima
    int center = 0;            // the angle to write (before modulo 1024)
};
// Both fits and their minima, and the middle between them: half the distance (cut, then halved
// by integer division) added to the smaller minimum, cut toward zero. Nothing when either fit
// has no minimum.
std::optional<RotorResult> FitRotorOffset(std::span<const double> angles, std::span<const double> cw,
                                          std::span<const double> ccw);

// The report lines, each one message-channel line.
std::vector<std::string> RotorReport(std::span<const double> angles, std::span<const double> cw,
                                     std::span<const double> ccw, const RotorResult& result, int defaultAngle);

inline constexpr const char* kRotorStart = "rotor position initialization, now executed...";
inline constexpr const char* kRotorWrongSet = "motor driver type unmatch error!";
inline constexpr const char* kRotorBadPeriod = "illegal sample period error!";
inline constexpr const char* kRotorNoMemory = "使用可能なメモリ領域が十分ではありません.";
inline constexpr const char* kRotorRetryCw = "サーボが切れています。\r\n再試行します";
inline constexpr const char* kRotorRetryCcw = "サーボが切れています\r\n再試行します";
inline constexpr const char* kRotorAbort = "サーボの試行に失敗しました\r\nロータ位置調整を中止します";
inline constexpr const char* kRotorLowCurrent = "電流が不足している可能性があります";
inline constexpr const char* kRotorNoMinimum =
    "試行角度が3つに満たないか放物線に最小がないため、ロータ位置を決められません。角度を元に戻します。";
inline constexpr int kRotorRetryLimit = 3;

}  // namespace kestrin
