/*
 * Builds the texts that answer refused values: one range message for a single refusal, and one
 * summary for a list that names at most kListedRefusals of them by label and range and counts the
 * rest.
 */
#include "design/value_taker.h"

#include <cstdio>
#include <string_view>

namespace kestrin {

std::string RangeMessage(const RangeViolation& refused) {
    char text[160];
    // %.15g keeps up to 15 significant digits without trailing zeros, so bounds of 0.5 and 1000000
    // print as written.
    std::snprintf(text, sizeof text, "%.15g から %.15g までの数値を入力してください。", refused.minimum, refused.maximum);
    return text;
}

namespace {

// "PID遅延時間 :" and "ωn" alike as "name: ".
std::string LabelPrefix(std::string_view label) {
    while (!label.empty() && (label.back() == ' ' || label.back() == ':')) label.remove_suffix(1);
    return std::string(label) + ": ";
}

}  // namespace

std::string RefusalListMessage(std::span<const RangeViolation> refused) {
    char line[160];
    std::snprintf(line, sizeof line, "%zu 件の値を受け付けませんでした。", refused.size());
    std::string text = line;
    for (size_t i = 0; i < refused.size() && i < kListedRefusals; ++i)
        text += "\n" + LabelPrefix(refused[i].label) + RangeMessage(refused[i]);
    // With 7 refusals the loop above lists the first 5, and this adds one line counting the other
    // 2.
    if (refused.size() > kListedRefusals) {
        std::snprintf(line, sizeof line, "\nほか %zu 件", refused.size() - kListedRefusals);
        text += line;
    }
    return text;
}

}  // namespace kestrin
