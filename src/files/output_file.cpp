// Output files on POSIX descriptors, with record locks around appends.
#include "files/output_file.h"

#include "files/output_paths.h"
#include "files/standard_descriptors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bandlvl {

output_file::~output_file() { close(); }

// The state of a file about to be opened at path.
void output_file::start(const std::string& path, bool append)
{
    close();
    name_ = path;
    refusal_.clear();
    failed_ = false;
    standard_output_ = false;
    append_ = append;
    appended_start_ = appended_end_ = -1;
    hold_lock_ = false;
    locks_unavailable_ = false;
    left_behind_ = false;
}

// Opens path without following a last link, and through it only when
// link_refusal lets it. A link swapped in after the check is one that the
// folder's stickiness let its owner place, and is checked like it. (Refused
// to follow, a system gives ELOOP, or EACCES where it guards links itself.)
bool output_file::open_descriptor(const std::string& path, int flags)
{
    for (const int follow : {O_NOFOLLOW, 0}) {
        do {
            fd_ = ::open(path.c_str(), flags | O_CLOEXEC | follow, 0666);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ >= 0 || follow == 0 || (errno != ELOOP && errno != EACCES)) break;
        const int error = errno;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            errno = error;
            break;
        }
        refusal_ = link_refusal(path);
        if (!refusal_.empty()) {
            errno = EACCES;
            break;
        }
    }
    return fd_ >= 0;
}

bool output_file::open(const std::string& path, mode how)
{
    start(path, how == mode::append);
    return open_descriptor(path, O_WRONLY | O_CREAT | (append_ ? O_APPEND : O_TRUNC));
}

output_file::claim output_file::open_owned(const std::string& path, long& holder)
{
    holder = 0;
    start(path, true);
    // A file that may be written but not read is owned too (it cannot be resumed).
    for (const int access : {O_RDWR, O_WRONLY})
        if (open_descriptor(path, access | O_CREAT | O_APPEND) || errno != EACCES || !refusal_.empty()) break;
    if (fd_ < 0) return claim::failed;
    hold_lock_ = true;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int result;
    do {
        result = ::fcntl(fd_, F_SETLK, &whole);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        locked_ = true;
        return claim::owned;
    }
    if (errno != EACCES && errno != EAGAIN) {
        note_lock_failure(errno);
        return claim::unlocked;
    }
    struct flock held {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_GETLK, &held) == 0 && held.l_type != F_UNLCK) holder = long(held.l_pid);
    close();
    return claim::in_use;
}

bool output_file::read_all(std::string& text) const
{
    constexpr std::size_t piece = 1 << 16;
    text.clear();
    for (std::size_t at = 0;;) {
        text.resize(at + piece);
        const ssize_t n = ::pread(fd_, text.data() + at, piece, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        text.resize(at + std::size_t(std::max<ssize_t>(n, 0)));
        if (n <= 0) return n == 0;
        at += std::size_t(n);
    }
}

bool output_file::cut_to(off_t size)
{
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return false;
    if (!S_ISREG(info.st_mode) || info.st_size == size) return true;
    int result;
    do {
        result = ::ftruncate(fd_, size);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool output_file::open_standard_output()
{
    start("-", false);
    if (standard_output_closed_at_start()) {
        errno = EBADF;
        return false;
    }
    standard_output_ = true;
    fd_ = 1;
    return true;
}

bool output_file::same_file_as(const output_file& other) const
{
    struct stat mine {}, theirs {};
    if (fd_ < 0 || other.fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::fstat(other.fd_, &theirs) != 0) return false;
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

void output_file::note_lock_failure(int error)
{
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS) locks_unavailable_ = true;
}

// A write lock on the whole file, waited for. A file system without locks
// (the call fails otherwise than by a signal: not supported, no locks
// available, or a deadlock with a run that locks the two files the other way
// round) leaves the append unlocked, protected by its single write alone.
void output_file::lock()
{
    if (locked_) return;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    int result;
    do {
        result = ::fcntl(fd_, F_SETLKW, &whole);
    } while (result != 0 && errno == EINTR);
    locked_ = result == 0;
    if (!locked_) note_lock_failure(errno);
}

void output_file::unlock()
{
    if (!locked_ || hold_lock_) return;
    struct flock whole {};
    whole.l_type = F_UNLCK;
    whole.l_whence = SEEK_SET;
    ::fcntl(fd_, F_SETLK, &whole);
    locked_ = false;
}

// Cuts the file back to start when it still ends at end (nothing was appended
// behind: under the lock no run of this tool can have, and another writer's
// text is left alone).
bool output_file::cut_back(off_t start, off_t end)
{
    struct stat info {};
    if (start < 0 || end < start || ::fstat(fd_, &info) != 0 || info.st_size != end) return false;
    int result;
    do {
        result = ::ftruncate(fd_, start);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool output_file::append(std::string_view text)
{
    lock();
    ssize_t n;
    do {
        n = ::write(fd_, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    // The offset of an append descriptor stands at the end of what it wrote.
    const off_t end = n > 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1;
    const bool whole = n == ssize_t(text.size());
    if (whole) {
        appended_end_ = end;
        appended_start_ = end < 0 ? -1 : end - off_t(n);
    } else {
        failed_ = true;
        if (end >= 0 && !(locked_ && cut_back(end - off_t(n), end))) left_behind_ = true;
    }
    unlock();
    return whole;
}

bool output_file::write(std::string_view text)
{
    if (failed_ || fd_ < 0) return false;
    if (text.empty()) return true;
    if (append_) return append(text);
    // The loop only continues a write that the system cut short.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            failed_ = true;
            return false;
        }
    }
    return true;
}

bool output_file::take_back()
{
    if (fd_ < 0 || !append_ || appended_start_ < 0) return false;
    lock();
    const bool cut = locked_ && cut_back(appended_start_, appended_end_);
    if (cut) appended_start_ = appended_end_ = -1;
    left_behind_ = !cut;
    unlock();
    return cut;
}

bool output_file::close()
{
    if (fd_ < 0) return !failed_;
    int closed = 0;
    if (!standard_output_) closed = ::close(fd_);
    fd_ = -1;
    locked_ = false;
    hold_lock_ = false;
    return !failed_ && closed == 0;
}

}  // namespace bandlvl
