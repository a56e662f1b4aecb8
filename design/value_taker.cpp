#include "design/value_taker.h"

#include <cstdio>

namespace kestrin {

std::string RangeMessage(const RangeViolation& refused) {
    char text[160];
    std::snprintf(text, sizeof text, "%.15g から %.15g までの数値を入力してください。", refused.minimum, refused.maximum);
    return text;
}

}  // namespace kestrin
