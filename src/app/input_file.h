// Input files of 16-bit little-endian values, and the appended results file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace bandlvl {

enum class read_status {
    ok,           // every requested value arrived
    short_read,   // the file ended first
    error,        // the system reported a read error
};

// A headerless file of signed 16-bit little-endian values, read in order.
class input_file {
public:
    input_file() = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file();

    // Opens path for reading; false when it cannot be opened or names a directory.
    // A file already open is closed first.
    bool open(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

    // Reads count values into dst. On short_read or error the content of dst is
    // unspecified and the file is not to be read again.
    read_status read_values(std::int16_t* dst, int count);

private:
    bool fill();

    int fd_ = -1;
    std::string name_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool failed_ = false;
};

// The results text file, opened for appending (created when absent).
class append_file {
public:
    append_file() = default;
    append_file(const append_file&) = delete;
    append_file& operator=(const append_file&) = delete;
    ~append_file();

    bool open(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

    // Appends text with one write on the append descriptor, so that reports of
    // runs sharing the file never interleave, then closes the file. False when
    // anything did not reach the file or the close failed.
    bool append_and_close(std::string_view text);

private:
    int fd_ = -1;
    std::string name_;
};

}  // namespace bandlvl
