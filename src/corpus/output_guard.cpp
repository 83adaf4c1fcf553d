// The files a corpus run reads, and the run that holds a lock on a file.
#include "corpus/output_guard.h"

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace bandlvl {

// Lists the files a corpus run reads, each with its role, and finds the process that holds a lock
// on a file.
std::vector<run_file> files_read(const corpus_pairs& pairs)
{
    std::vector<run_file> files;
    if (!pairs.list_path.empty()) files.push_back({"the list", pairs.list_path});
    for (const corpus_pair& pair : pairs.pairs) {
        const std::string of = " of pair \"" + pair.id + "\"";
        for (const auto& [role, path] : {std::pair{"the reference", &pair.reference},
                                         std::pair{"the processed file", &pair.processed},
                                         std::pair{"the VAD file", &pair.vad}, std::pair{"the mask", &pair.mask}})
            if (!path->empty()) files.push_back({role + of, *path});
    }
    return files;
}

long lock_holder(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO. A file that cannot be opened counts as not
    // held.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct flock query {};
    // A write lock conflicts with read and write locks alike, so either is found. F_GETLK only
    // asks and takes no lock, and the zeroed start and length cover the whole file.
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    ::close(fd);
    return held ? long(query.l_pid) : 0;
}

}  // namespace bandlvl
