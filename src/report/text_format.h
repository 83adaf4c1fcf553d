// Formatting into strings: printf-style, text kept on one line, the name nearest to a typo.
#pragma once

#include <cstdarg>
#include <span>
#include <string>
#include <string_view>

namespace bandlvl {

// Appends the printf-formatted text to out, whatever its length.
__attribute__((format(printf, 2, 3))) void append_format(std::string& out, const char* format, ...);
void append_vformat(std::string& out, const char* format, va_list args);

// text with its control characters written as \n, \r, \t or \xNN (and a
// backslash as \\), so that a name quoted in a one-line message stays on one line.
std::string one_line(const std::string& text);

// Of names, the one nearest to text by edit distance (insertions, deletions
// and substitutions of single characters), if it is at most two edits away:
// the suggestion for a mistyped option name. The first of equally near names;
// empty when none is that near.
std::string_view nearest_name(std::string_view text, std::span<const std::string_view> names);

}  // namespace bandlvl
