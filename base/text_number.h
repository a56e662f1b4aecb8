#pragma once
// Lenient number reading for the graph and parameter files: like atof/atoi, a number is read from
// the start of the text (after blanks) as far as it goes, and text that holds none reads as 0.
// A number beyond the double range reads as 0. Independent of the C locale, so a desktop locale with a decimal comma cannot change the files.
#include <optional>
#include <string_view>

namespace kestrin {

double LeadingDouble(std::string_view text);
// Whole number from the start of the text (an optional sign, then digits); saturates at the int range.
int LeadingInteger(std::string_view text);

// Strict reading, for files a user may hand over by mistake: the whole text (blanks around it
// allowed) is one number, or there is none. A finite decimal number ('+' allowed; no "nan", no
// "inf", nothing beyond the double range):
std::optional<double> WholeFiniteNumber(std::string_view text);
// An optional sign and decimal digits within the int range:
std::optional<int> WholeInteger(std::string_view text);

// The text after the first tab; empty when there is none.
std::string_view AfterFirstTab(std::string_view line);

}  // namespace kestrin
