// Input files: headerless 16-bit little-endian values, or decoded sound files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bandlvl/files.h"  // normalised_to_pcm

#ifndef BANDLVL_WITH_SNDFILE
#define BANDLVL_WITH_SNDFILE 1
#endif

struct sf_private_tag;  // libsndfile's SNDFILE

namespace bandlvl {

enum class read_status {
    ok,           // every requested value arrived
    short_read,   // the file ended first
    error,        // the system reported a read error
};

// A headerless file of signed 16-bit little-endian values, read in order; or,
// for a signal file that starts with the header of a self-describing sound
// format (WAV, AIFF, FLAC, Ogg, MP3 ...) or has the name of one, that file
// decoded to 16-bit samples. Floating-point data (float and double files, and
// the lossy codecs) is taken in the range -1..1 and scaled by 32768, the
// inverse of the decoder's normalisation of 16-bit data, so that a float copy
// of a 16-bit file gives back its samples.
class input_file {
public:
    input_file() = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file();

    // Opens path for reading; false when it cannot be opened or names a
    // directory, or (with sound_allowed) when it looks like a sound file that
    // cannot be decoded: sound_error() then tells why. Without sound_allowed
    // every file is headerless values. A file already open is closed first.
    bool open(const std::string& path, bool sound_allowed = false);
    bool is_open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

    bool is_sound() const { return sound_ != nullptr; }
    // Why a sound file was refused, for "<name> is not a readable sound file (<why>)".
    const std::string& sound_error() const { return sound_error_; }
    int channels() const { return channels_; }
    int sample_rate() const { return sample_rate_; }
    // The samples the file holds (frames of a sound file), or -1 when the file
    // does not say (a pipe).
    std::int64_t sample_count() const { return sample_count_; }

    // A sound file of floating-point values (float, double, lossy codecs): the
    // largest magnitude among the finite values read so far, and whether any
    // value read was NaN or infinite. 0 and false for other files.
    const float_facts& floats() const { return floats_; }
    // An MP3 file whose first frame holds no LAME tag, the only place an MP3
    // file keeps its encoder delay: the decoder cannot take that delay off.
    bool mp3_delay_unknown() const { return mp3_delay_unknown_; }

    // Reads count values into dst. On short_read or error the content of dst is
    // unspecified and the file is not to be read again.
    read_status read_values(std::int16_t* dst, int count);
    // Reads up to count values into dst and returns how many arrived (fewer
    // only where the file ends), or -1 on a read error.
    int read_some(std::int16_t* dst, int count);

    // True for a regular file, which can be read again from any sample.
    bool seekable() const { return seekable_; }
    // Moves to sample (frame of a sound file) number sample, so that the next
    // read starts there; false when the file is not seekable or the move fails
    // (errno tells why, where the system set it). A sound file whose decoder
    // seeks exactly (WAV, AIFF, FLAC ...) moves there directly; a lossy one
    // (MP3, Vorbis, Opus), whose decoder may land a few samples off, goes back
    // to its start and reads up to the sample, so that it gives the same
    // samples as a read from the start.
    bool seek(std::int64_t sample);

private:
    bool fill();
    int read_sound(std::int16_t* dst, int count);  // as read_some
    void close();

    int fd_ = -1;
    ::sf_private_tag* sound_ = nullptr;
    bool sound_is_float_ = false;
    bool sound_seeks_exactly_ = true;
    bool mp3_delay_unknown_ = false;
    float_facts floats_;
    bool seekable_ = false;
    std::string sound_error_;
    int channels_ = 1;
    int sample_rate_ = 0;
    std::int64_t sample_count_ = -1;
    std::string name_;
    std::unique_ptr<unsigned char[]> buffer_;  // headerless bytes read ahead
    std::unique_ptr<double[]> decoded_;        // floating-point sound values
    std::unique_ptr<std::int16_t[]> skipped_;  // samples a lossy file's seek reads past
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool failed_ = false;
};

}  // namespace bandlvl
