// Console sinks.
#include "app/console.h"

#include <cstdarg>

#include "report/text_format.h"

namespace bandlvl {

void console::print(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    append_vformat(text, format, args);
    va_end(args);
    write(text);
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
