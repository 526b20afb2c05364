#pragma once
// How numbers become display text, and how figures are rounded.

#include <cstdint>
#include <string>
#include <variant>

namespace qo {

// A figure that is either an integer (the total of a file without usable AOIs,
// an integer AOI name) or a double.
using Number = std::variant<std::int64_t, double>;

// Shortest round-trip text; "12.0" for whole doubles; exponent form only below
// 1e-4 or from 1e16 up ("1e-05", "1e+16"); "inf", "-inf", "nan".
std::string number_text(double value);
void append_number_text(std::string& out, double value);  // the same text, appended to `out`
std::string number_text(std::int64_t value);
std::string number_text(const Number& value);

// Rounds on the scaled double, halves to even; negative places round to tens,
// hundreds, ... Never turns a finite value into inf or nan.
double round_to_places(double value, std::int64_t places);

}  // namespace qo
