// Output paths compared with the inputs and with one another, and links in
// shared folders checked, before anything is written.
#include "files/output_paths.h"

#include <climits>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace bandlvl {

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
    // Made absolute first: of a path none of whose parts is there yet,
    // weakly_canonical would keep the relative path as it is.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
    key.path = ec ? absolute.string() : resolved.string();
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

std::string link_refusal(const std::string& path)
{
    namespace fs = std::filesystem;
    fs::path at(path);
    // The kernel gives up on a chain of more than 40 links; so does this walk.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link {};
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return {};
        const fs::path folder = at.has_parent_path() ? at.parent_path() : fs::path(".");
        struct stat shared {};
        if (::stat(folder.c_str(), &shared) != 0) return {};
        const bool open_sticky = (shared.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
        if (open_sticky && link.st_uid != ::geteuid() && link.st_uid != shared.st_uid)
            return path + (hop == 0 ? "" : " leads to " + at.string() + ", which") +
                   " is a symbolic link of user " + std::to_string(link.st_uid) +
                   " in the folder " + folder.string() +
                   " that everyone may write (sticky): an output does not follow another user's link there";
        std::error_code ec;
        const fs::path target = fs::read_symlink(at, ec);
        if (ec) return {};
        at = target.is_absolute() ? target : folder / target;
    }
    return {};
}

}  // namespace bandlvl
