// The console sinks: printf-style printing, the quiet switch, standard output and strings.
#include "app/console.h"

#include <cstdarg>

#include "report/text_format.h"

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

bool stream_console::flush()
{
    return std::fflush(stream_) == 0 && !std::ferror(stream_);
}

}  // namespace bandlvl
