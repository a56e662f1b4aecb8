/*
 * Reads numbers from text with std::from_chars, independent of the locale, in a lenient leading
 * form and a strict whole form. Helpers strip blanks and the sign from_chars refuses. The lenient
 * readers give 0 when nothing reads, and the strict ones give nullopt unless the trimmed text is
 * one number.
 */
#include "base/text_number.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace kestrin {
namespace {

// These are the six characters isspace takes in the C locale, fixed here so no locale can add
// more.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view SkipBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    return text.substr(i);
}

std::string_view TrimBlanks(std::string_view text) {
    text = SkipBlanks(text);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// from_chars takes no '+'; one before a digit or a point is dropped ("+-1" stays refused).
std::string_view DropPlus(std::string_view text) {
    // A lone "+" is kept and so fails.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    return text;
}

// The whole of `text` read by from_chars into `value`.
template <class T>
bool ReadsWhole(std::string_view text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text is refused, and the end check refuses trailing text such as "1x".
    return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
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
    // An out-of-range value gives an error and so 0. from_chars also reads "inf" and "nan" here.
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
        // Stopping just above INT_MAX+1 keeps long long from overflowing. INT_MAX+1 itself
        // survives so that "-2147483648" negates to exactly INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

std::optional<double> WholeFiniteNumber(std::string_view text) {
    double value = 0.0;
    // The finite check refuses the "inf" and "nan" that from_chars accepts.
    if (!ReadsWhole(DropPlus(TrimBlanks(text)), value) || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<int> WholeInteger(std::string_view text) {
    int value = 0;
    // An out-of-range value makes from_chars fail, so it gives nullopt rather than saturating.
    if (!ReadsWhole(DropPlus(TrimBlanks(text)), value)) return std::nullopt;
    return value;
}

std::string_view AfterFirstTab(std::string_view line) {
    const size_t tab = line.find('\t');
    // A tab at the end gives an empty view as well.
    return tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
}

}  // namespace kestrin
