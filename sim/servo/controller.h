#pragma once
// The drive's position controller: the incremental PID followed by the filter stages that are
// on, each a biquad with exactly the coefficients the design computes, run in double precision.
#include <array>
#include <complex>
#include <vector>

#include "design/biquad.h"
#include "sim/servo/servo_config.h"

namespace drivesim {

class ServoController {
public:
    // New coefficients; the history stays while the number of sections does.
    void Configure(double p, double i, double d, const std::array<StageConfig, kServoStages>& stages);
    // Forgets the history (the servo is switched on afresh).
    void Reset();
    // Controller output for this sample's position error.
    double Step(double error);
    // PID times filters at z = e^{jθ}, θ = 2π f T.
    std::complex<double> Response(double theta) const;
    // The history of every section (four numbers each), to read the controller as a linear map.
    std::vector<double> History() const;
    void SetHistory(const std::vector<double>& history);

private:
    struct Section {
        kestrin::Biquad q;
        kestrin::BiquadHistory h;
    };
    std::vector<Section> sections_;
};

}  // namespace drivesim
