// printf-style formatting into a string.
#pragma once

#include <cstdarg>
#include <string>

namespace bandlvl {

// Appends the printf-formatted text to out, whatever its length.
__attribute__((format(printf, 2, 3))) void append_format(std::string& out, const char* format, ...);
void append_vformat(std::string& out, const char* format, va_list args);

}  // namespace bandlvl
