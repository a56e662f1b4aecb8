#include "sim/response_command.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "measurement/injection_rate.h"
#include "sim/drive_spec.h"
#include "sim/servo/servo_response.h"

namespace drivesim {

CLI::App* AddResponseCommand(CLI::App& app, ResponseRequest& request) {
    auto* response = app.add_subcommand("response", "Print the true plant or open-loop response of a drive");
    response->add_option("--drive", request.spec, "The drive's SPEC")->required();
    response->add_option("--kind", request.kind, "plant, open, loop or mechanics")
        ->required()
        ->check(CLI::IsMember({"plant", "open", "loop", "mechanics"}));
    response->add_option("freq", request.frequencies, "Frequencies in Hz")->required()->check(CLI::PositiveNumber);
    return response;
}

namespace {

ResponseKind KindNamed(const std::string& name) {
    if (name == "plant") return ResponseKind::Plant;
    if (name == "open") return ResponseKind::OpenLoop;
    return name == "loop" ? ResponseKind::Loop : ResponseKind::Mechanics;
}

// Why a frequency has no response of this kind, or nothing: what a trace shows is blind at 0
// and 500 Hz of the 1 kHz recording, and the loop's integrators put poles on every multiple of
// the 1 kHz controller rate.
const char* LeftOut(ResponseKind kind, double hz) {
    if ((kind == ResponseKind::Plant || kind == ResponseKind::OpenLoop) && std::fmod(hz, 500.0) == 0)
        return "falls on 0 or 500 Hz of the 1 kHz recording and is not measured";
    if (kind == ResponseKind::Loop && std::fmod(hz, 1000.0) == 0)
        return "falls on a multiple of the 1 kHz controller rate, where the loop has its poles";
    return nullptr;
}

}  // namespace

// The response as the drive's frequency trace shows it, the injection rate chosen as the
// open-loop measurement chooses it.
int RunResponseCommand(const ResponseRequest& request) {
    DriveSpec spec;
    if (auto error = ParseDriveSpec(request.spec, 1, spec); !error.empty()) {
        std::fprintf(stderr, "veldrix-sim: --drive %s: %s\n", request.spec.c_str(), error.c_str());
        return 2;
    }
    const ResponseKind kind = KindNamed(request.kind);
    for (double hz : request.frequencies) {
        if (const char* reason = LeftOut(kind, hz)) {
            std::fprintf(stderr, "veldrix-sim: %g Hz %s\n", hz, reason);
            continue;
        }
        std::string why;
        const auto h = TrueResponse(spec.servo, kind, hz, kestrin::InjectionRateFor(hz).samplesPerSecond, &why);
        if (!h) {
            std::fprintf(stderr, "veldrix-sim: no true response: %s\n", why.c_str());
            return 1;
        }
        std::printf("%f\t%f\t%f\n", hz, 20 * std::log10(std::abs(*h)), std::arg(*h) * 180 / std::numbers::pi);
    }
    return 0;
}

}  // namespace drivesim
