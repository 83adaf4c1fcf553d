// Where the tool's console text goes: standard output, or a string in tests.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace bandlvl {

class console {
public:
    virtual ~console() = default;
    virtual void write(std::string_view text) = 0;
    __attribute__((format(printf, 2, 3))) void print(const char* format, ...);

    // Informational text (banner, echo and progress lines, "Done."), which a
    // quiet console drops; warnings and errors go through write and print.
    void info(std::string_view text)
    {
        if (!quiet_) write(text);
    }
    __attribute__((format(printf, 2, 3))) void info_print(const char* format, ...);
    void set_quiet(bool quiet) { quiet_ = quiet; }

private:
    void vprint(const char* format, va_list args);

    bool quiet_ = false;
};

// Console text collected in memory.
class string_console final : public console {
public:
    void write(std::string_view text) override { text_.append(text); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Console text on a stdio stream (standard output in the tool).
class stream_console final : public console {
public:
    explicit stream_console(std::FILE* stream) : stream_(stream) {}
    void write(std::string_view text) override;
    // Flushes and tells whether every write so far reached the stream.
    bool flush();

private:
    std::FILE* stream_;
};

}  // namespace bandlvl
