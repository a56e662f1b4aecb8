#pragma once
// Second-order sections of the design: continuous notch and low-pass prototypes, their prewarped
// bilinear discretisation and the gain/phase evaluation of a digital biquad on a frequency grid.
// The precision follows the drive's tools: parameters as doubles, ω and the coefficients as floats.
#include <complex>
#include <span>
#include <vector>

namespace kestrin {

// Controller and filter sample period.
inline constexpr float kDesignPeriod = 0.001f;
// 2π as the filter parameters use it (a float constant: ω = ωn × 2π is held as a float).
inline constexpr float kTwoPiForOmega = 6.283184f;
// 2π and degrees per radian of the response evaluation.
inline constexpr double kTwoPiForResponse = 6.283185308;
inline constexpr double kDegreesPerRadian = 57.29577950560105;

// Continuous H(s) = (α0 s² + α1 s + α2) / (β0 s² + β1 s + β2).
struct ContinuousSection {
    double num[3];
    double den[3];
};

// Digital H(z) = (b0 + b1 z⁻¹ + b2 z⁻²) / (a0 + a1 z⁻¹ + a2 z⁻²).
struct Biquad {
    float b0 = 0, b1 = 0, b2 = 0;
    float a0 = 0, a1 = 0, a2 = 0;
};

// A biquad run sample by sample as the drive runs it: direct form I in double precision.
struct BiquadHistory {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double Step(const Biquad& q, double x) {
        const double y = (q.b0 * x + q.b1 * x1 + q.b2 * x2 - q.a1 * y1 - q.a2 * y2) / q.a0;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// ω in rad/s from a natural frequency in Hz, held as a float.
float AngularFrequency(double hz);

ContinuousSection NotchPrototype(float omega, double zn1, double zn2);
ContinuousSection LowPassPrototype(float omega, double zn);

// The drive's incremental PID u[k] = u[k-1] + P(e[k]-e[k-1]) + I e[k] + D(e[k]-2e[k-1]+e[k-2]):
// numerator (P+I+D, -(2D+P), D), denominator (1, -1, 0), as floats.
Biquad PidBiquad(double p, double i, double d);

// Bilinear transform prewarped at ω, computed in the T²-scaled form; a0 comes out as 1.
Biquad Discretise(const ContinuousSection& section, float omega, float period = kDesignPeriod);

// The digital stages of the filter cascade: the prototype at ω = 2π ωn (Hz), discretised at ω.
Biquad NotchBiquad(double omegaHz, double zn1, double zn2);
Biquad LowPassBiquad(double omegaHz, double zn);

// The largest magnitude of the biquad's poles (the roots of a0 z² + a1 z + a2), computed from its
// single-precision coefficients; infinite when they are not numbers. A stage is stable only with
// every pole inside the unit circle: a prototype discretised above half the sample rate (500 Hz at
// 1 ms), or with a negative damping, is not, whatever its response on the grid looks like.
double PoleRadius(const Biquad& biquad);
bool IsStable(const Biquad& biquad);

// cos θ, sin θ, cos 2θ, sin 2θ of every grid point (θ = 2π f T): shared by all sections
// evaluated on one grid.
struct GridPhasors {
    std::vector<double> cos1, sin1, cos2, sin2;
};
GridPhasors MakeGridPhasors(std::span<const float> frequencies, float period = kDesignPeriod);

// Gain (dB) and phase (degrees, in (-180, 180]) of the biquad at every grid point; both spans
// hold one entry per point of `phasors`.
void EvaluateResponse(const Biquad& biquad, const GridPhasors& phasors, std::span<float> gainDb,
                      std::span<float> phaseDeg);

// H(e^{jθ}) of the biquad, θ = 2π f T in radians: the complex value EvaluateResponse reports.
std::complex<double> BiquadResponse(const Biquad& biquad, double theta);

// Brings a sum of two in-range phases back into range once: below -180 add 360, above 180
// subtract 360; both -180 and 180 stay.
double FoldPhase(double degrees);
// The predicted open loop's own rule: 180 itself becomes -180.
double FoldPredictedPhase(double degrees);

}  // namespace kestrin
