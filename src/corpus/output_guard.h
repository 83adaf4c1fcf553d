// What keeps a corpus run from destroying a file: no output may be an input
// or another output, and an output that another run is writing is not used.
#pragma once

#include <string>
#include <vector>

#include "corpus/pairs.h"
#include "files/output_paths.h"

namespace bandlvl {

// The files that a run over pairs reads: the list and every pair's files.
std::vector<run_file> files_read(const corpus_pairs& pairs);

// The process that holds a lock on the file at path (a run still writing
// it), or 0.
long lock_holder(const std::string& path);

}  // namespace bandlvl
