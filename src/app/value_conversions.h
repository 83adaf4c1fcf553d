// The conversions of option values from their text.
#pragma once

#include <cstdint>
#include <string>

namespace bandlvl {

// The decimal conversions of the short options' values: leading blanks, a
// sign, digits; no digits gives 0; out of range saturates. parse_int16 keeps
// the low 16 bits of parse_int32's value (70000 gives 4464).
std::int32_t parse_int32(const std::string& text);
std::int16_t parse_int16(const std::string& text);
// The decimal floating-point conversion rounded to single precision (-r):
// no number gives 0, beyond the largest single the infinity of its sign.
float parse_single(const std::string& text);

// The strict forms of the long options' values, which refuse anything else.
// Each returns false, leaving value as it was, when text is not of its form.
// Decimal digits only, 0 .. max_threads (--threads).
bool parse_threads(const std::string& text, int& value);
// A whole decimal integer that fits 64 bits: an optional sign and digits,
// nothing else (--delay).
bool parse_whole_number(const std::string& text, std::int64_t& value);
// A decimal number: an optional sign, then a digit or a point, to the end of
// the text (--align's optional value; anything else is the next option).
bool parse_decimal(const std::string& text, double& value);

}  // namespace bandlvl
