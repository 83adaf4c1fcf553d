// Input and results files on POSIX descriptors.
#include "app/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <unistd.h>

namespace bandlvl {

namespace {

constexpr std::size_t read_block_bytes = 1 << 16;

int open_retrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// True when the file begins like a self-describing sound file. Read without
// moving the file position; a pipe, which cannot be read so, is raw samples.
bool has_sound_header(int fd)
{
    char magic[4];
    if (::pread(fd, magic, sizeof magic, 0) != ssize_t(sizeof magic)) return false;
    for (const char* known : {"RIFF", "RIFX", "RF64", "FORM", "fLaC", "OggS"})
        if (std::memcmp(magic, known, sizeof magic) == 0) return true;
    return false;
}

}  // namespace

input_file::~input_file() { close(); }

void input_file::close()
{
    if (sound_) sf_close(sound_);
    sound_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool input_file::open(const std::string& path, bool sound_allowed)
{
    close();
    name_ = path;
    sound_error_.clear();
    const int fd = open_retrying(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }
    if (sound_allowed && has_sound_header(fd)) {
        // The decoder gets a descriptor of its own to close: it closes the one
        // it was given when it refuses the file, whatever it was asked, and a
        // second close here could hit a file that another thread just opened.
        SF_INFO format{};
        const int sound_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        sound_ = sound_fd < 0 ? nullptr : sf_open_fd(sound_fd, SFM_READ, &format, SF_TRUE);
        if (!sound_) {
            sound_error_ = sound_fd < 0 ? std::strerror(errno) : sf_strerror(nullptr);
            ::close(fd);
            return false;
        }
        channels_ = format.channels;
        sample_rate_ = format.samplerate;
    }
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

read_status input_file::read_values(std::int16_t* dst, int count)
{
    if (sound_) {
        const sf_count_t n = sf_read_short(sound_, dst, count);
        if (n == count) return read_status::ok;
        return sf_error(sound_) != SF_ERR_NO_ERROR ? read_status::error : read_status::short_read;
    }
    int done = 0;
    while (done < count) {
        if (end_ - begin_ < 2 && !fill()) return failed_ ? read_status::error : read_status::short_read;
        const std::size_t available = (end_ - begin_) / 2;
        const std::size_t wanted = static_cast<std::size_t>(count - done);
        const std::size_t take = available < wanted ? available : wanted;
        const unsigned char* bytes = buffer_.get() + begin_;
        for (std::size_t i = 0; i < take; ++i) {
            dst[done + static_cast<int>(i)] = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        }
        begin_ += 2 * take;
        done += static_cast<int>(take);
    }
    return read_status::ok;
}

output_file::~output_file()
{
    if (fd_ >= 0) ::close(fd_);
}

bool output_file::open(const std::string& path, mode how)
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    name_ = path;
    failed_ = false;
    append_ = how == mode::append;
    const int flags = O_WRONLY | O_CREAT | (append_ ? O_APPEND : O_TRUNC);
    fd_ = open_retrying(path.c_str(), flags, 0666);
    return fd_ >= 0;
}

bool output_file::write(std::string_view text)
{
    // The loop only continues a write that the system cut short.
    std::size_t done = 0;
    while (!failed_ && done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            failed_ = true;
        }
    }
    if (failed_ && done > 0 && append_) take_back(done);
    return !failed_;
}

// After an append that failed part-way, the file ends with its first written
// bytes: the offset stands at their end. When nothing came after them, the file
// is cut back to where they began.
void output_file::take_back(std::size_t written)
{
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    struct stat info {};
    if (end < 0 || ::fstat(fd_, &info) != 0 || info.st_size != end) return;
    ::ftruncate(fd_, end - static_cast<off_t>(written));
}

bool output_file::close()
{
    if (fd_ < 0) return !failed_;
    const int closed = ::close(fd_);
    fd_ = -1;
    return !failed_ && closed == 0;
}

}  // namespace bandlvl
