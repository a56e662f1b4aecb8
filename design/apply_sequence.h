#pragma once
// The apply sequence: a commented sequence file that loads a design (P, I, D and the filter
// stages) into one drive through its parameter codes and reads every value back. `kestrin-cli
// tune` writes it as tune_apply.seq; any design can be turned into one.
//
// The drive's parameter codes (the same in every motor command set, QVA to QVI):
//   &01, write layout W5 (a slot byte, a float), read R1 and decoded as a float: the gain table,
//       slot 0 P, 1 I, 2 D, and 8 + 3 s + f for filter stage s (0 to 7) and field f: 0 ωn (Hz),
//       1 Zn1 (the notch's depth, or the low-pass damping), 2 Zn2 (the notch's width);
//   &02, write layout W6 (a slot byte, a 16-bit value), read R1 and decoded as a 16-bit value: the
//       kind of stage s, 0 off, 1 notch, 2 low-pass.
// Stage s of the drive is slot s + 1 of the parameter file and of iir.txt.
#include <string>
#include <string_view>

#include "design/filter_set.h"
#include "design/pid_values.h"

namespace kestrin {

struct ApplyTarget {
    int deviceId = 1;               // 0 to 255
    std::string commandSet = "QVE";  // QVA, QVB, QVC, QVD, QVE or QVI
};

struct ApplySequence {
    std::string text;   // the sequence, LF line ends; empty on error
    std::string error;  // why there is none

    bool Ok() const { return error.empty(); }
};

// Why no sequence may load these stages: the first applied stage that is not stable; empty when
// there is none.
std::string UnstableStageProblem(const FilterSet& stages);

// Why a sequence cannot be made for the target; empty when it can.
std::string ApplyTargetProblem(const ApplyTarget& target);

// The sequence for the gains of `values` and every defined stage of `stages`: each applied stage's
// fields, then its kind; every other stage of the drive is switched off (so the drive runs exactly
// the design); then P, I and D. Each value takes effect in the drive as it is written. The run
// prints one line per value that cannot be written or does not read back, and a summary. `origin`
// becomes the first comment line (what wrote the file). Refused: a device ID outside 0 to 255, a
// name that is no command set, a set without the gain table (the sensor sets), and an applied
// stage that is not stable.
ApplySequence MakeApplySequence(const PidDesignValues& values, const FilterSet& stages, const ApplyTarget& target,
                                std::string_view origin);

}  // namespace kestrin
