/*
 * Builds digital biquads, either directly from incremental PID gains or by discretising continuous
 * notch and low-pass prototypes with a prewarped bilinear transform. It then judges their
 * stability by pole radius and evaluates their frequency response. NotchBiquad and LowPassBiquad
 * run AngularFrequency, the prototype and Discretise in turn, so one float ω sets both the
 * prototype and the prewarp point. EvaluateResponse and BiquadResponse share ResponseFromPhasors,
 * so a grid point and the same single θ give the same value.
 */
#include "design/biquad.h"

#include <cassert>
#include <cmath>
#include <limits>

namespace kestrin {

float AngularFrequency(double hz) { return static_cast<float>(hz * kTwoPiForOmega); }

// The denominator 1 − z⁻¹ puts a pole at z = 1, so PoleRadius returns exactly 1 and IsStable is
// false for every PID. Example: p 1, i 0.1, d 0.5 give numerator (1.6, −2, 0.5).
Biquad PidBiquad(double p, double i, double d) {
    Biquad q;
    q.b0 = static_cast<float>(p + i + d);
    q.b1 = static_cast<float>(-(2 * d + p));
    q.b2 = static_cast<float>(d);
    q.a0 = 1.0f;
    q.a1 = -1.0f;
    q.a2 = 0.0f;
    return q;
}

// Both quadratics share ω², so the gain at s = jω is zn1/zn2: 0.05 and 0.5 give 0.1, −20 dB, with
// unity gain far from ω.
ContinuousSection NotchPrototype(float omega, double zn1, double zn2) {
    const float omega2 = omega * omega;
    return {{1.0, 2.0 * zn1 * omega, omega2}, {1.0, 2.0 * zn2 * omega, omega2}};
}

// The numerator is ω² alone, so the DC gain is 1 and the gain at s = jω is 1/(2 zn).
ContinuousSection LowPassPrototype(float omega, double zn) {
    const float omega2 = omega * omega;
    return {{0.0, 0.0, omega2}, {1.0, 2.0 * zn * omega, omega2}};
}

Biquad Discretise(const ContinuousSection& s, float omega, float period) {
    const float T = period;
    // P = ω / K, K the prewarped bilinear gain ω / tan(ωT/2); ω·T is a float product.
    const double P = omega / ((2.0f / T) * std::tan(omega * T * 0.5));
    // Example: 100 Hz at 1 ms gives ω ≈ 628.3 and tan(0.3142) ≈ 0.3249, so P ≈ 628.3/649.8 ≈
    // 0.967. As ωn nears 500 Hz, P falls to 0, and beyond it P turns negative.
    const double P2 = P * P;
    const float D2 = static_cast<float>(s.den[2] * T * T);
    // Substituting s = (2P/T)(1 − z⁻¹)/(1 + z⁻¹) and multiplying by T²(1 + z⁻¹)² makes every
    // coefficient a mix of 4P²·x0, 2PT·x1 and T²·x2; A0 is the z⁰ denominator term all are divided
    // by.
    const double A0 = (2 * s.den[1] * T + 4 * s.den[0] * P) * P + D2;
    const float A0f = static_cast<float>(A0);
    const float N2 = static_cast<float>(s.num[2] * T * T);
    Biquad z;
    // Dividing by the float rounding of A0 leaves a0 a ratio close to 1 rather than a set
    // constant; Step and PoleRadius divide by it.
    z.a0 = static_cast<float>(A0 / A0f);
    z.a1 = static_cast<float>((2 * D2 - 8 * s.den[0] * P2) / A0f);
    z.a2 = static_cast<float>((4 * s.den[0] * P2 - 2 * s.den[1] * P * T + D2) / A0f);
    z.b0 = static_cast<float>(((2 * s.num[1] * T + 4 * s.num[0] * P) * P + N2) / A0f);
    z.b1 = static_cast<float>((2 * N2 - 8 * s.num[0] * P2) / A0f);
    z.b2 = static_cast<float>((4 * s.num[0] * P2 - 2 * s.num[1] * P * T + N2) / A0f);
    return z;
}

Biquad NotchBiquad(double omegaHz, double zn1, double zn2) {
    const float omega = AngularFrequency(omegaHz);
    return Discretise(NotchPrototype(omega, zn1, zn2), omega);
}

Biquad LowPassBiquad(double omegaHz, double zn) {
    const float omega = AngularFrequency(omegaHz);
    return Discretise(LowPassPrototype(omega, zn), omega);
}

double PoleRadius(const Biquad& q) {
    const double a1 = static_cast<double>(q.a1) / q.a0, a2 = static_cast<double>(q.a2) / q.a0;
    // A zero a0 makes the ratios infinite or NaN, which counts as an unbounded radius.
    if (!std::isfinite(a1) || !std::isfinite(a2)) return std::numeric_limits<double>::infinity();
    // The poles are the roots of z² + a1 z + a2: a complex pair of magnitude √a2, or two real
    // roots, the larger in magnitude (|a1| + √(a1² - 4 a2)) / 2.
    const double discriminant = a1 * a1 - 4 * a2;
    if (discriminant < 0) return std::sqrt(a2);
    return (std::fabs(a1) + std::sqrt(discriminant)) / 2;
}

// Strict, so a pole on the unit circle, such as the PID's at z = 1, fails.
bool IsStable(const Biquad& q) { return PoleRadius(q) < 1.0; }

GridPhasors MakeGridPhasors(std::span<const float> frequencies, float period) {
    GridPhasors p;
    const size_t n = frequencies.size();
    p.cos1.resize(n);
    p.sin1.resize(n);
    p.cos2.resize(n);
    p.sin2.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Example: 100 Hz at 1 ms gives θ ≈ 0.628 rad; 500 Hz gives π.
        const double theta = frequencies[i] * kTwoPiForResponse * period;
        p.cos1[i] = std::cos(theta);
        p.sin1[i] = std::sin(theta);
        p.cos2[i] = std::cos(2 * theta);
        p.sin2[i] = std::sin(2 * theta);
    }
    return p;
}

namespace {

// Numerator and denominator multiplied by z²: x0 e^{j2θ} + x1 e^{jθ} + x2, divided.
std::complex<double> ResponseFromPhasors(const Biquad& q, double cos1, double sin1, double cos2, double sin2) {
    const double dr = q.a0 * cos2 + q.a1 * cos1 + q.a2;
    const double di = q.a0 * sin2 + q.a1 * sin1;
    const double nr = q.b0 * cos2 + q.b1 * cos1 + q.b2;
    const double ni = q.b0 * sin2 + q.b1 * sin1;
    const double dd = dr * dr + di * di;
    return {(nr * dr + ni * di) / dd, (ni * dr - nr * di) / dd};
}

}  // namespace

std::complex<double> BiquadResponse(const Biquad& q, double theta) {
    return ResponseFromPhasors(q, std::cos(theta), std::sin(theta), std::cos(2 * theta), std::sin(2 * theta));
}

void EvaluateResponse(const Biquad& q, const GridPhasors& p, std::span<float> gainDb, std::span<float> phaseDeg) {
    const size_t n = p.cos1.size();
    assert(gainDb.size() == n && phaseDeg.size() == n && "one response entry per grid point");
    for (size_t i = 0; i < n; ++i) {
        const std::complex<double> h = ResponseFromPhasors(q, p.cos1[i], p.sin1[i], p.cos2[i], p.sin2[i]);
        gainDb[i] = static_cast<float>(20.0 * std::log10(std::sqrt(h.real() * h.real() + h.imag() * h.imag())));
        phaseDeg[i] = static_cast<float>(std::atan2(h.imag(), h.real()) * kDegreesPerRadian);
    }
}

// One fold suffices for a sum of two phases in [−180, 180]: −200 becomes 160, and 190 becomes
// −170.
double FoldPhase(double degrees) {
    if (degrees < -180.0) return degrees + 360.0;
    if (degrees > 180.0) return degrees - 360.0;
    return degrees;
}

double FoldPredictedPhase(double degrees) {
    if (degrees < -180.0) return degrees + 360.0;
    if (degrees >= 180.0) return degrees - 360.0;
    return degrees;
}

}  // namespace kestrin
