// Output files: the appended results and JSON files, the replaced frames file.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace bandlvl {

// An output file. In append mode (the results text file and the JSON file,
// created when absent) each text goes in with one write under an advisory
// lock on the file: writers sharing the file never interleave their texts,
// and one writer's take-back never cuts into another's text. Where the file
// system has no locks, the single write alone keeps texts whole, and nothing
// is ever cut off again: without the lock a cut could take another writer's
// text with it. In replace mode (the frames file) the file is emptied at open
// and written in pieces. No mode follows a link that link_refusal refuses.
class output_file {
public:
    enum class mode { append, replace };

    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    // False when the file cannot be opened; refusal() then says why when the
    // path is a link that is not followed (errno is EACCES).
    bool open(const std::string& path, mode how = mode::append);

    // Opens path for appends, read and write, without emptying it, and takes
    // the write lock on the whole file at once, without waiting, kept until
    // close (the appends then take none of their own): a run that owns the
    // file for all its length. in_use: another process holds a lock on it
    // (holder: its process id, 0 when unknown); unlocked: the file system has
    // no locks, the file is open without one.
    enum class claim { owned, unlocked, in_use, failed };
    claim open_owned(const std::string& path, long& holder);
    // The file's bytes, read through this descriptor (closing another one on
    // the file would release the lock).
    bool read_all(std::string& text) const;
    // Cuts a regular file to size bytes (other files are left as they are).
    bool cut_to(off_t size);
    // Standard output under the name "-": written, never locked, closed or
    // taken back. False (errno EBADF) when the process started with standard
    // output closed: what is written there would be lost.
    bool open_standard_output();
    // open, or open_standard_output for the path "-".
    bool open_or_standard_output(const std::string& path, mode how)
    {
        return path != "-" ? open(path, how) : open_standard_output();
    }
    bool is_open() const { return fd_ >= 0; }
    // Whether both are open on the same file (another path or a link to it).
    bool same_file_as(const output_file& other) const;
    const std::string& name() const { return name_; }
    // Why the last open refused the path (a link not followed), or empty.
    const std::string& refusal() const { return refusal_; }
    // A lock call on this file failed because the file system has no locks
    // (ENOLCK, EOPNOTSUPP, ENOSYS): its appends went in unlocked.
    bool locks_unavailable() const { return locks_unavailable_; }
    // Text of a failed append or of a take-back is still in the file: without
    // the lock it was not cut off.
    bool left_behind() const { return left_behind_; }

    // Keeps the lock that the next append takes until the file is closed, so
    // that no other writer appends behind it and take_back is sure to work.
    void hold_lock_until_close() { hold_lock_ = true; }

    // Writes text. False when anything did not reach the file; later writes
    // then do nothing. In append mode a write that takes only part of text (a
    // full disk, a size limit) is the failure, and that part is cut off again.
    bool write(std::string_view text);
    // Removes what the last successful append added, when it still ends the
    // file, under the lock; false when it could not (also when the lock could
    // not be had: left_behind() is then true).
    bool take_back();
    // Closes the file and so releases its lock; false when a write or the
    // close failed.
    bool close();
    bool append_and_close(std::string_view text) { return write(text) && close(); }

private:
    bool append(std::string_view text);
    void lock();
    void unlock();
    void note_lock_failure(int error);
    bool cut_back(off_t start, off_t end);
    bool open_descriptor(const std::string& path, int flags);
    void start(const std::string& path, bool append);

    int fd_ = -1;
    bool failed_ = false;
    bool append_ = false;
    bool standard_output_ = false;
    bool locked_ = false;
    bool hold_lock_ = false;
    bool locks_unavailable_ = false;
    bool left_behind_ = false;
    off_t appended_start_ = -1;  // where the last append began and ended
    off_t appended_end_ = -1;
    std::string name_;
    std::string refusal_;
};

}  // namespace bandlvl
