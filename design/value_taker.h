#pragma once
// Taking a dialog's values from its controls, field by field in the dialog's order: the first
// value outside its range is refused, and neither it nor any later field is taken.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace kestrin {

struct RangeViolation {
    int controlId;      // the dialog's control number
    const char* label;  // the control's label
    double minimum;
    double maximum;
};

// The message a refused value is answered with: the range it must lie in (the window puts the
// focus on the refused control, which says which value it is).
std::string RangeMessage(const RangeViolation& refused);

// How many refusals RefusalListMessage names one by one.
inline constexpr size_t kListedRefusals = 5;

// One message for several refused values (a loaded file's lines): how many there are, the first
// kListedRefusals by label and range, and how many more. So a file of many bad lines is answered
// with one box, not one box per line.
std::string RefusalListMessage(std::span<const RangeViolation> refused);

class ValueTaker {
public:
    template <class T>
    void Take(int controlId, const char* label, T entered, T& target, double minimum, double maximum) {
        if (violation_) return;
        const double v = static_cast<double>(entered);
        if (!(v >= minimum && v <= maximum)) {  // NaN is outside too
            violation_ = RangeViolation{controlId, label, minimum, maximum};
            return;
        }
        target = entered;
    }
    // A field without a range (radio buttons, check boxes).
    template <class T>
    void Take(T entered, T& target) {
        if (!violation_) target = entered;
    }
    const std::optional<RangeViolation>& Violation() const { return violation_; }

private:
    std::optional<RangeViolation> violation_;
};

}  // namespace kestrin
