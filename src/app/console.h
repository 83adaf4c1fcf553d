// Where the tool's console text goes: standard output and standard error, or
// strings in tests.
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
    // A diagnostic line (its text ends with a line feed) beside the console
    // text: standard error in the tool.
    virtual void write_error(std::string_view text) = 0;
    // Sends the console text to the diagnostics from now on, so that standard
    // output carries data only.
    virtual void move_text_to_errors() = 0;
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

// Console text and diagnostics collected in memory.
class string_console final : public console {
public:
    void write(std::string_view text) override { (text_to_errors_ ? errors_ : text_).append(text); }
    void write_error(std::string_view text) override { errors_.append(text); }
    void move_text_to_errors() override { text_to_errors_ = true; }
    const std::string& text() const { return text_; }
    const std::string& errors() const { return errors_; }

private:
    std::string text_;
    std::string errors_;
    bool text_to_errors_ = false;
};

// Console text on a stdio stream (standard output in the tool), diagnostics
// on another (standard error).
class stream_console final : public console {
public:
    explicit stream_console(std::FILE* stream, std::FILE* errors = stderr) : stream_(stream), errors_(errors) {}
    void write(std::string_view text) override;
    void write_error(std::string_view text) override;
    void move_text_to_errors() override
    {
        std::fflush(stream_);
        stream_ = errors_;
    }
    // Flushes and tells whether every write so far reached the stream.
    bool flush();

private:
    std::FILE* stream_;
    std::FILE* errors_;
};

}  // namespace bandlvl
