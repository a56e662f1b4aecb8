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
    response->add_option("--kind", request.kind, "plant or open")->required()->check(CLI::IsMember({"plant", "open"}));
    response->add_option("freq", request.frequencies, "Frequencies in Hz")->required()->check(CLI::PositiveNumber);
    return response;
}

// The response as the drive's frequency trace shows it, the injection rate chosen as the
// open-loop measurement chooses it.
int RunResponseCommand(const ResponseRequest& request) {
    DriveSpec spec;
    if (auto error = ParseDriveSpec(request.spec, 1, spec); !error.empty()) {
        std::fprintf(stderr, "veldrix-sim: --drive %s: %s\n", request.spec.c_str(), error.c_str());
        return 2;
    }
    const auto kind = request.kind == "plant" ? ResponseKind::Plant : ResponseKind::OpenLoop;
    for (double hz : request.frequencies) {
        if (std::fmod(hz, 500.0) == 0) {
            std::fprintf(stderr, "veldrix-sim: %g Hz falls on 0 or 500 Hz of the 1 kHz recording and is not measured\n", hz);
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
