// Input files of 16-bit little-endian values, and the appended results file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sf_private_tag;  // libsndfile's SNDFILE

namespace bandlvl {

enum class read_status {
    ok,           // every requested value arrived
    short_read,   // the file ended first
    error,        // the system reported a read error
};

// A headerless file of signed 16-bit little-endian values, read in order; or,
// for a signal file that starts with the header of a self-describing sound
// format (WAV, AIFF, FLAC, Ogg ...), that file decoded to 16-bit samples.
class input_file {
public:
    input_file() = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file();

    // Opens path for reading; false when it cannot be opened or names a
    // directory, or (with sound_allowed) when it has a sound file header that
    // the decoder refuses: sound_error() then tells why. A file already open is
    // closed first.
    bool open(const std::string& path, bool sound_allowed = false);
    bool is_open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

    bool is_sound() const { return sound_ != nullptr; }
    const std::string& sound_error() const { return sound_error_; }
    int channels() const { return channels_; }
    int sample_rate() const { return sample_rate_; }

    // Reads count values into dst. On short_read or error the content of dst is
    // unspecified and the file is not to be read again.
    read_status read_values(std::int16_t* dst, int count);
    // Reads up to count values into dst and returns how many arrived (fewer
    // only where the file ends), or -1 on a read error.
    int read_some(std::int16_t* dst, int count);

private:
    bool fill();
    void close();

    int fd_ = -1;
    ::sf_private_tag* sound_ = nullptr;
    std::string sound_error_;
    int channels_ = 1;
    int sample_rate_ = 0;
    std::string name_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool failed_ = false;
};

// An output file: the results text file and the JSON file are appended to (and
// created when absent), the frames file is replaced.
class output_file {
public:
    enum class mode { append, replace };

    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    bool open(const std::string& path, mode how = mode::append);
    bool is_open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

    // Writes text with one write on the descriptor (on an append descriptor,
    // texts of runs sharing the file therefore never interleave). False when
    // anything did not reach the file; later writes then do nothing. In append
    // mode, the part of text that did reach the file (a disk that filled up
    // mid-write) is cut off again, unless something was appended after it.
    bool write(std::string_view text);
    // Closes the file; false when a write or the close failed.
    bool close();
    bool append_and_close(std::string_view text) { return write(text) && close(); }

private:
    void take_back(std::size_t written);

    int fd_ = -1;
    bool failed_ = false;
    bool append_ = false;
    std::string name_;
};

}  // namespace bandlvl
