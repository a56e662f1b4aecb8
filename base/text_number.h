#pragma once
// Lenient number reading for the graph and parameter files: like atof/atoi, a number is read from
// the start of the text (after blanks) as far as it goes, and text that holds none reads as 0.
// A number beyond the double range reads as 0. Independent of the C locale, so a desktop locale with a decimal comma cannot change the files.
#include <string_view>

namespace kestrin {

double LeadingDouble(std::string_view text);
// Whole number from the start of the text (an optional sign, then digits); saturates at the int range.
int LeadingInteger(std::string_view text);

// The text after the first tab; empty when there is none.
std::string_view AfterFirstTab(std::string_view line);

}  // namespace kestrin
