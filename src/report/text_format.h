// Formatting into strings: printf-style, and text kept on one line.
#pragma once

#include <cstdarg>
#include <string>

namespace bandlvl {

// Appends the printf-formatted text to out, whatever its length.
__attribute__((format(printf, 2, 3))) void append_format(std::string& out, const char* format, ...);
void append_vformat(std::string& out, const char* format, va_list args);

// text with its control characters written as \n, \r, \t or \xNN (and a
// backslash as \\), so that a name quoted in a one-line message stays on one line.
std::string one_line(const std::string& text);

}  // namespace bandlvl
