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
// system has no locks, the single write alone keeps texts whole. In replace
// mode (the frames file) the file is emptied at open and written in pieces.
class output_file {
public:
    enum class mode { append, replace };

    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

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
    // Standard output under the name "-": written, never locked, closed or taken back.
    void open_standard_output();
    // open, or open_standard_output for the path "-".
    bool open_or_standard_output(const std::string& path, mode how)
    {
        if (path != "-") return open(path, how);
        open_standard_output();
        return true;
    }
    bool is_open() const { return fd_ >= 0; }
    // Whether both are open on the same file (another path or a link to it).
    bool same_file_as(const output_file& other) const;
    const std::string& name() const { return name_; }

    // Keeps the lock that the next append takes until the file is closed, so
    // that no other writer appends behind it and take_back is sure to work.
    void hold_lock_until_close() { hold_lock_ = true; }

    // Writes text. False when anything did not reach the file; later writes
    // then do nothing. In append mode a write that takes only part of text (a
    // full disk, a size limit) is the failure, and that part is cut off again.
    bool write(std::string_view text);
    // Removes what the last successful append added, when it still ends the
    // file (under the lock); false when it could not.
    bool take_back();
    // Closes the file and so releases its lock; false when a write or the
    // close failed.
    bool close();
    bool append_and_close(std::string_view text) { return write(text) && close(); }

private:
    bool append(std::string_view text);
    void lock();
    void unlock();
    bool cut_back(off_t start, off_t end);

    int fd_ = -1;
    bool failed_ = false;
    bool append_ = false;
    bool standard_output_ = false;
    bool locked_ = false;
    bool hold_lock_ = false;
    off_t appended_start_ = -1;  // where the last append began and ended
    off_t appended_end_ = -1;
    std::string name_;
};

}  // namespace bandlvl
