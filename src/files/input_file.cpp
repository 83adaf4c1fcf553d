// Input files on POSIX descriptors, sound files through libsndfile.
#include "files/input_file.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#if BANDLVL_WITH_SNDFILE
#include <sndfile.h>
#endif

namespace bandlvl {

namespace {

constexpr std::size_t read_block_bytes = 1 << 16;
constexpr std::size_t decoded_capacity = 4096;

int open_retrying(const char* path, int flags)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool has_suffix(const std::string& name, std::string_view suffix)
{
    if (name.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - std::ptrdiff_t(suffix.size()),
                      [](char s, char n) { return s == std::tolower(static_cast<unsigned char>(n)); });
}

// True when the name is that of a sound file format.
bool has_sound_name(const std::string& name)
{
    for (std::string_view suffix : {".wav", ".flac", ".ogg", ".oga", ".opus", ".mp3", ".aif", ".aiff",
                                    ".aifc", ".caf", ".w64", ".rf64"})
        if (has_suffix(name, suffix)) return true;
    return false;
}

// True when the file begins like a self-describing sound file: a container's
// magic or an ID3 tag. (An MP3 file without a tag begins with an MPEG frame
// header, which headerless samples can too; its name *.mp3 tells it.) Read
// without moving the file position; a pipe, which cannot be read so, is raw
// samples unless its name says otherwise.
bool has_sound_header(int fd)
{
    char magic[4];
    if (::pread(fd, magic, sizeof magic, 0) != ssize_t(sizeof magic)) return false;
    for (const char* known : {"RIFF", "RIFX", "RF64", "riff", "FORM", "fLaC", "OggS", "caff", ".snd"})
        if (std::memcmp(magic, known, sizeof magic) == 0) return true;
    return std::memcmp(magic, "ID3", 3) == 0;
}

#if BANDLVL_WITH_SNDFILE
// True when an MP3 file's first frame holds a LAME tag with the encoder delay
// (written by LAME and by FFmpeg's encoder), which the decoder uses to drop
// the delay; false when it has none or the file cannot be read so. An ID3v2
// tag before the frame is skipped. The tag lies in a Xing or Info header just
// after the frame's side information, then the header's optional fields, then
// the encoder's name.
bool mp3_has_lame_tag(int fd)
{
    unsigned char id3[10];
    off_t start = 0;
    if (::pread(fd, id3, sizeof id3, 0) == ssize_t(sizeof id3) && std::memcmp(id3, "ID3", 3) == 0)
        start = 10 + ((id3[6] & 0x7f) << 21 | (id3[7] & 0x7f) << 14 | (id3[8] & 0x7f) << 7 | (id3[9] & 0x7f)) +
                ((id3[5] & 0x10) ? 10 : 0);
    unsigned char bytes[2048];
    const ssize_t n = ::pread(fd, bytes, sizeof bytes, start);
    if (n <= 0) return false;
    for (ssize_t i = 0; i + 4 <= n; ++i) {
        const unsigned char* h = bytes + i;
        const int version = (h[1] >> 3) & 3;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5, 1: reserved
        if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0 || version == 1 || ((h[1] >> 1) & 3) != 1 ||
            (h[2] >> 4) == 15 || ((h[2] >> 2) & 3) == 3)
            continue;
        const bool mono = (h[3] >> 6) == 3;
        const ssize_t side_info = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
        ssize_t at = i + 4 + side_info;
        if (at + 8 > n) return false;
        if (std::memcmp(bytes + at, "Xing", 4) != 0 && std::memcmp(bytes + at, "Info", 4) != 0) return false;
        const unsigned flags = unsigned(bytes[at + 7]);
        at += 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
        if (at + 24 > n) return false;
        for (const char* encoder : {"LAME", "Lavc", "Lavf", "GOGO"})
            if (std::memcmp(bytes + at, encoder, 4) == 0) return true;
        return false;
    }
    return false;
}

// libsndfile leaves the reason of a failed open only in one process-wide
// place, which every other open, a successful one too, overwrites. Opens and
// the reading of that reason are therefore one critical section, so that the
// reason is always the failed open's own, whatever other threads open.
std::mutex sound_open_mutex;
#endif

}  // namespace

std::int16_t normalised_to_pcm(double value)
{
    const double scaled = value * 32768.0;
    if (std::isnan(scaled)) return 0;
    if (scaled <= -32768.0) return -32768;
    if (scaled >= 32767.0) return 32767;
    return static_cast<std::int16_t>(std::nearbyint(scaled));
}

input_file::~input_file() { close(); }

void input_file::close()
{
#if BANDLVL_WITH_SNDFILE
    if (sound_) sf_close(sound_);
#endif
    sound_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool input_file::open(const std::string& path, bool sound_allowed)
{
    close();
    name_ = path;
    sound_error_.clear();
    sample_count_ = -1;
    sound_is_float_ = false;
    sound_seeks_exactly_ = true;
    mp3_delay_unknown_ = false;
    floats_ = {};
    seekable_ = false;
    channels_ = 1;
    sample_rate_ = 0;
    const int fd = open_retrying(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }
    if (sound_allowed && (has_sound_header(fd) || has_sound_name(path))) {
#if BANDLVL_WITH_SNDFILE
        // The decoder gets a descriptor of its own to close: it closes the one
        // it was given when it refuses the file, whatever it was asked, and a
        // second close here could hit a file that another thread just opened.
        SF_INFO format{};
        const int sound_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (sound_fd < 0) {
            sound_error_ = std::strerror(errno);
        } else {
            const std::lock_guard<std::mutex> opening(sound_open_mutex);
            sound_ = sf_open_fd(sound_fd, SFM_READ, &format, SF_TRUE);
            if (!sound_) sound_error_ = sf_strerror(nullptr);
        }
        if (!sound_) {
            ::close(fd);
            return false;
        }
        channels_ = format.channels;
        sample_rate_ = format.samplerate;
        // A stream (a pipe) does not tell its length.
        sample_count_ = format.frames == SF_COUNT_MAX ? -1 : format.frames;
        switch (format.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            sound_seeks_exactly_ = (format.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ||
                                   (format.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE;
            sound_is_float_ = true;
            if (!decoded_) decoded_ = std::make_unique<double[]>(decoded_capacity);
            if (!sound_seeks_exactly_ && !skipped_) skipped_ = std::make_unique<std::int16_t[]>(decoded_capacity);
            mp3_delay_unknown_ = (format.format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III && !mp3_has_lame_tag(fd);
            break;
        default:
            break;
        }
#else
        sound_error_ = "this build reads only headerless 16-bit PCM";
        ::close(fd);
        return false;
#endif
    } else if (S_ISREG(info.st_mode)) {
        sample_count_ = info.st_size / 2;
    }
    seekable_ = S_ISREG(info.st_mode);
    fd_ = fd;
    if (!buffer_) buffer_ = std::make_unique<unsigned char[]>(read_block_bytes);
    begin_ = end_ = 0;
    failed_ = false;
    return true;
}

// Moves what is left to the front of the buffer and reads more behind it.
// False at the end of the file or on an error (failed_ set).
bool input_file::fill()
{
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.get() + end_, read_block_bytes - end_);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) return false;
        if (errno != EINTR) {
            failed_ = true;
            return false;
        }
    }
}

int input_file::read_sound(std::int16_t* dst, int count)
{
#if BANDLVL_WITH_SNDFILE
    if (!sound_is_float_) {
        const sf_count_t n = sf_read_short(sound_, dst, count);
        if (n < count && sf_error(sound_) != SF_ERR_NO_ERROR) return -1;
        return static_cast<int>(n);
    }
    // Decoded values in pieces of the size of their buffer.
    double* values = decoded_.get();
    constexpr int capacity = int(decoded_capacity);
    for (int done = 0; done < count;) {
        const int wanted = std::min(capacity, count - done);
        const sf_count_t n = sf_read_double(sound_, values, wanted);
        for (sf_count_t i = 0; i < n; ++i) {
            floats_.add(values[i]);
            dst[done + int(i)] = normalised_to_pcm(values[i]);
        }
        if (n != wanted) return sf_error(sound_) != SF_ERR_NO_ERROR ? -1 : done + static_cast<int>(n);
        done += wanted;
    }
    return count;
#else
    (void)dst;
    (void)count;
    return -1;
#endif
}

bool input_file::seek(std::int64_t sample)
{
    if (!seekable_ || sample < 0) return false;
    failed_ = false;
    begin_ = end_ = 0;
#if BANDLVL_WITH_SNDFILE
    if (sound_) {
        if (sound_seeks_exactly_) return sf_seek(sound_, sample, SEEK_SET) == sample;
        if (sf_seek(sound_, 0, SEEK_SET) != 0) return false;
        std::int16_t* const scratch = skipped_.get();
        constexpr int scratch_samples = int(decoded_capacity);
        for (std::int64_t left = sample; left > 0;) {
            const int want = int(std::min<std::int64_t>(left, scratch_samples));
            if (read_sound(scratch, want) != want) return false;
            left -= want;
        }
        return true;
    }
#endif
    const off_t offset = off_t(2 * sample);
    return ::lseek(fd_, offset, SEEK_SET) == offset;
}

read_status input_file::read_values(std::int16_t* dst, int count)
{
    const int n = read_some(dst, count);
    if (n == count) return read_status::ok;
    return n < 0 ? read_status::error : read_status::short_read;
}

int input_file::read_some(std::int16_t* dst, int count)
{
    if (sound_) return read_sound(dst, count);
    // Little-endian byte pairs assembled by value: the same on any host.
    int done = 0;
    while (done < count) {
        if (end_ - begin_ < 2 && !fill()) return failed_ ? -1 : done;
        const std::size_t available = (end_ - begin_) / 2;
        const std::size_t wanted = static_cast<std::size_t>(count - done);
        const std::size_t take = available < wanted ? available : wanted;
        const unsigned char* bytes = buffer_.get() + begin_;
        if constexpr (std::endian::native == std::endian::little) {
            // The bytes are already the host's samples: one copy, at memory speed.
            std::memcpy(dst + done, bytes, 2 * take);
        } else {
            for (std::size_t i = 0; i < take; ++i) {
                dst[done + static_cast<int>(i)] = static_cast<std::int16_t>(
                    static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
            }
        }
        begin_ += 2 * take;
        done += static_cast<int>(take);
    }
    return done;
}

}  // namespace bandlvl
