// The console sinks: printf-style printing, the quiet switch, standard output and strings.
#include "app/console.h"

#include <cstdarg>

#include "base/text_format.h"

namespace bandlvl {

void console::vprint(const char* format, va_list args)
{
    std::string text;
    append_vformat(text, format, args);
    write(text);
}

void console::print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void console::info_print(const char* format, ...)
{
    if (quiet_) return;
    va_list args;
    va_start(args, format);
    vprint(format, args);
    va_end(args);
}

void stream_console::write(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream_);
}

void stream_console::write_error(std::string_view text)
{
    if (text.empty()) return;
    // The console text before it comes first, also on a terminal that shows both.
    std::fflush(stream_);
    std::fwrite(text.data(), 1, text.size(), errors_);
    std::fflush(errors_);
}

bool stream_console::flush()
{
    return std::fflush(stream_) == 0 && !std::ferror(stream_);
}

}  // namespace bandlvl
