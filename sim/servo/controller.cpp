/*
 * Runs the PID and each stage that is not Off as a cascade of biquad sections, each with its own
 * coefficients q and history h. Step passes the error through the sections in order. Response
 * multiplies their frequency responses. History and SetHistory flatten the histories to four
 * numbers per section, in the order x1, x2, y1, y2.
 */
#include "sim/servo/controller.h"

namespace drivesim {
namespace {

kestrin::Biquad StageBiquad(const StageConfig& s) {
    return s.kind == StageKind::Notch ? kestrin::NotchBiquad(s.omegaHz, s.zn1, s.zn2)
                                      : kestrin::LowPassBiquad(s.omegaHz, s.zn1);
}

}  // namespace

void ServoController::Configure(double p, double i, double d, const std::array<StageConfig, kServoStages>& stages) {
    std::vector<kestrin::Biquad> biquads{kestrin::PidBiquad(p, i, d)};
    for (const StageConfig& s : stages)
        if (s.kind != StageKind::Off) biquads.push_back(StageBiquad(s));
    // Sections are rebuilt only when their count changes, for example when a stage goes from Off
    // to notch. Otherwise the histories stay, and new gains take effect without a restart.
    if (biquads.size() != sections_.size()) sections_.assign(biquads.size(), Section{});
    for (size_t k = 0; k < biquads.size(); ++k) sections_[k].q = biquads[k];
}

void ServoController::Reset() {
    for (Section& s : sections_) s.h = {};
}

double ServoController::Step(double error) {
    double x = error;
    for (Section& s : sections_) x = s.h.Step(s.q, x);
    return x;
}

std::complex<double> ServoController::Response(double theta) const {
    std::complex<double> h = 1.0;
    for (const Section& s : sections_) h *= kestrin::BiquadResponse(s.q, theta);
    return h;
}

std::vector<double> ServoController::History() const {
    std::vector<double> h;
    for (const Section& s : sections_) h.insert(h.end(), {s.h.x1, s.h.x2, s.h.y1, s.h.y2});
    return h;
}

void ServoController::SetHistory(const std::vector<double>& h) {
    // Stops at whichever runs out first, the sections or the complete four-number groups. A short
    // vector leaves the history of the later sections unchanged.
    for (size_t k = 0; k < sections_.size() && 4 * k + 3 < h.size(); ++k) {
        Section& s = sections_[k];
        s.h = {h[4 * k], h[4 * k + 1], h[4 * k + 2], h[4 * k + 3]};
    }
}

}  // namespace drivesim
