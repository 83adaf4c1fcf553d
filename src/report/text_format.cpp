// printf-style formatting appended to a string, of any length.
#include "report/text_format.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bandlvl {

// Formats text into strings and finds near names. append_format wraps its arguments for
// append_vformat, which tries a stack buffer first and formats a second time only for longer text;
// one_line uses it for hexadecimal escapes, and nearest_name ranks names by edit_distance. No
// state is kept between calls.
void append_vformat(std::string& out, const char* format, va_list args)
{
    char line[256];
    va_list again;
    // The first vsnprintf uses args up, so a second pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    if (n >= 0) {
        const auto length = static_cast<std::size_t>(n);
        // 255 characters still fit beside the terminator; 256 do not.
        if (length < sizeof line) {
            out.append(line, length);
        } else {
            const std::size_t start = out.size();
            // One byte more for the terminator that vsnprintf writes, cut off again below.
            out.resize(start + length + 1);
            std::vsnprintf(out.data() + start, length + 1, format, again);
            out.resize(start + length);
        }
    }
    va_end(again);
}

void append_format(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    append_vformat(out, format, args);
    va_end(args);
}

std::string one_line(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, or bytes from 0x80 up could be negative and pass for control characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (u < 0x20 || u == 0x7f) {
            append_format(out, "\\x%02x", unsigned(u));
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // One row is enough: after step i, row[j] is the distance from the first i characters of a to
    // the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string_view nearest_name(std::string_view text, std::span<const std::string_view> names)
{
    std::string_view nearest;
    // Starting at 3 with a strict comparison admits distances of 2 at most.
    std::size_t best = 3;
    for (const std::string_view name : names) {
        const std::size_t d = edit_distance(text, name);
        if (d < best) {
            best = d;
            nearest = name;
        }
    }
    return nearest;
}

}  // namespace bandlvl
