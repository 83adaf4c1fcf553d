// printf-style formatting appended to a string, of any length, and text kept on one line.
#include "base/text_format.h"

#include <cstdio>

namespace bandlvl {

// Formats into a string in at most two passes and cleans text for one-line output. A result that
// fits the stack buffer is appended from there; a longer one is formatted again straight into out,
// so no argument may point into out's own characters. A formatting error appends nothing.
void append_vformat(std::string& out, const char* format, va_list args)
{
    char line[256];
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    if (n >= 0) {
        const auto length = static_cast<std::size_t>(n);
        if (length < sizeof line) {
            out.append(line, length);
        } else {
            const std::size_t start = out.size();
            // vsnprintf also writes a terminating null: a result of 256 characters needs 257 bytes
            // here, and the last one is cut off again below.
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

std::string escape_controls(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            // Doubling the backslash keeps a typed backslash and n apart from an escaped line
            // feed.
            out += "\\\\";
        } else if (u < 0x20 || u == 0x7f) {
            // Bytes from 0x80 up are not escaped, so UTF-8 text passes unchanged.
            append_format(out, "\\x%02x", unsigned(u));
        } else {
            out += c;
        }
    }
    return out;
}

std::string one_line(const std::string& message)
{
    std::string text;
    text.reserve(message.size());
    bool blank = false;
    for (const char c : message) {
        if (c == '\n' || c == ' ' || c == '\t') {
            // A run of blanks is only noted here and written as one space before the next other
            // character, so leading and trailing blanks vanish: " a \n b\n" gives "a b".
            blank = !text.empty();
            continue;
        }
        if (blank) text += ' ';
        blank = false;
        text += c;
    }
    return text;
}

}  // namespace bandlvl
