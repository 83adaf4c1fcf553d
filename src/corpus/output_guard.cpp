// Outputs compared with the inputs and with one another before anything is written.
#include "corpus/output_guard.h"

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace bandlvl {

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

namespace {

// A file as the comparison knows it: its device and inode when it is there,
// else its path with every link of its folders resolved.
struct file_key {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;

    bool operator<(const file_key& other) const
    {
        return std::tie(exists, device, inode, path) < std::tie(other.exists, other.device, other.inode, other.path);
    }
};

file_key key_of(const std::string& path, bool& character_device)
{
    file_key key;
    struct stat info {};
    character_device = false;
    if (::stat(path.c_str(), &info) == 0) {
        key.exists = true;
        key.device = info.st_dev;
        key.inode = info.st_ino;
        character_device = S_ISCHR(info.st_mode);
        return key;
    }
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    key.path = ec ? std::filesystem::absolute(path, ec).lexically_normal().string() : resolved.string();
    return key;
}

}  // namespace

std::string shared_output(const std::vector<run_file>& inputs, const std::vector<run_file>& outputs)
{
    std::map<file_key, const run_file*> seen;
    bool device = false;
    for (const run_file& input : inputs) seen.emplace(key_of(input.path, device), &input);
    for (const run_file& output : outputs) {
        const auto [it, added] = seen.emplace(key_of(output.path, device), &output);
        if (!added && !device)
            return output.role + " " + output.path + " is " + it->second->role + " " + it->second->path +
                   ": no output may be an input or another output";
    }
    return {};
}

long lock_holder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    ::close(fd);
    return held ? long(query.l_pid) : 0;
}

}  // namespace bandlvl
