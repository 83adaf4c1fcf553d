// What keeps a corpus run from destroying a file: no output may be an input
// or another output, and an output that another run is writing is not used.
#pragma once

#include <string>
#include <vector>

#include "corpus/pairs.h"

namespace bandlvl {

// A file of a run and what it is to the run, as a message names it
// ("--csv", "the list", "the reference of pair \"a\"").
struct run_file {
    std::string role;
    std::string path;
};

// The files that a run over pairs reads: the list and every pair's files.
std::vector<run_file> files_read(const corpus_pairs& pairs);

// Why the outputs cannot be written (empty when they can): one of them is one
// of the inputs or another output, compared by device and inode, or for a
// file not yet there by its path with every link resolved. Character devices
// (/dev/null) may be named more than once.
std::string shared_output(const std::vector<run_file>& inputs, const std::vector<run_file>& outputs);

// The process that holds a lock on the file at path (a run still writing
// it), or 0.
long lock_holder(const std::string& path);

}  // namespace bandlvl
