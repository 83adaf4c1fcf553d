// The command line of bandlvl-corpus, parsed with CLI11.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "corpus/corpus_run.h"

namespace bandlvl {

struct corpus_command {
    enum class action { run, merge, done };
    action what = action::done;
    int status = 0;  // for done: 0 after --help, 2 for a refused command line

    std::string reference_dir, processed_dir, vad_dir, list_path;
    vad_missing without_vad = vad_missing::error;  // --vad-missing
    corpus_run_options run;  // run: everything; merge: outputs and quiet
    int shards = 1;          // merge: the number of shards
};

// Parses args (program name first). Help goes to out; a refusal, with the
// reason, to err.
corpus_command parse_corpus_command(const std::vector<std::string>& args, std::ostream& out,
                                    std::ostream& err);

}  // namespace bandlvl
