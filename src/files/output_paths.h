// Checks of the paths a run writes, made before anything is written: no
// output may be an input or another output, and no output follows a link
// that someone else planted in a shared folder.
#pragma once

#include <string>
#include <vector>

namespace bandlvl {

// A file of a run and what it is to the run, as a message names it
// ("--csv", "-t", "the reference of pair \"a\"").
struct run_file {
    std::string role;
    std::string path;
};

// Why the outputs cannot be written (empty when they can): one of them is one
// of the inputs or another output, compared by device and inode, or for a
// file not yet there by its path with every link resolved. Character devices
// (/dev/null) may be named more than once. The text names both files:
// "--frames r.txt is -t r.txt: no output may be an input or another output".
std::string shared_output(const std::vector<run_file>& inputs, const std::vector<run_file>& outputs);

// Why an output at path must not be opened through the symbolic link it is
// (empty when it may): the rule that the kernel applies when
// fs.protected_symlinks is set, here applied whatever that setting. A link
// in a folder that is both sticky and writable by everyone (/tmp) is
// followed only when it belongs to the caller (the effective user) or to the
// folder's owner; each link of a chain is checked so. Otherwise outputs
// follow links as a shell's >> does.
std::string link_refusal(const std::string& path);

}  // namespace bandlvl
