#include "base/text_number.h"

#include <charconv>
#include <climits>

namespace kestrin {
namespace {

std::string_view SkipBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                               text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    return text.substr(i);
}

// from_chars takes no '+'; atof does.
std::string_view TakeSign(std::string_view text, bool& negative) {
    negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return text;
}

}  // namespace

double LeadingDouble(std::string_view text) {
    bool negative = false;
    text = TakeSign(SkipBlanks(text), negative);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return 0.0;  // "--1" is no number
    double value = 0.0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) return 0.0;
    return negative ? -value : value;
}

int LeadingInteger(std::string_view text) {
    bool negative = false;
    text = TakeSign(SkipBlanks(text), negative);
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::string_view AfterFirstTab(std::string_view line) {
    const size_t tab = line.find('\t');
    return tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
}

}  // namespace kestrin
