// A corpus run: the pairs measured on worker threads into the table files.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "corpus/measure_pair.h"
#include "corpus/pairs.h"

namespace bandlvl {

struct table_outputs {
    std::string csv_path;      // empty when not written
    std::string jsonl_path;
    std::string summary_path;
    int group_by = 0;  // the summary's groups: the pairs' folders at this path level; 0: none
};

struct corpus_run_options {
    corpus_settings settings;
    table_outputs outputs;
    int jobs = 1;
    bool resume = false;  // keep the rows the outputs hold and measure the others
    bool keep_errors = false;  // resume: keep error rows too (else their pairs are measured again)
    bool overwrite = false;    // a new run may replace tables that hold rows
    bool sharded = false; // --shard: the outputs are the shard's own (shard_path)
    int shard = 0;        // measure the pairs whose index is shard modulo shards
    int shards = 1;
    bool quiet = false;   // no progress and no summary on the console
    vad_missing without_vad = vad_missing::error;  // --vad-missing: how the pairs were found
    // Given, called with each measured pair as its row is due, in pair order,
    // on the calling thread (the rows for a caller in the same process);
    // false stops the run, with status 1 and message "stopped".
    std::function<bool(const corpus_pair&, const pair_outcome&)> row_sink;
};

// How a run or a merge ended: 0 every pair measured, 1 a pair failed (its row
// says why; the table is complete), 2 refused before it began (also a table to
// resume or a shard to merge that this tool did not write or made with other
// settings or pairs, a table a new run would replace without overwrite, an
// output that is an input or another output), 3 nothing usable: an output
// could not be opened or written, another run is writing it, a shard to merge
// is missing or incomplete (the message says which).
struct corpus_outcome {
    int status = 0;
    std::string message;  // for status 2 and for a write failure
};

// The file name of shard K of N: "K-of-N" put before the extension.
std::string shard_path(const std::string& path, int shard, int shards);

// Measures the pairs (those of the shard) on options.jobs threads and writes
// each row to the outputs when it is due, in pair order; progress on err
// (when a terminal, as a bar), the summary on out at the end. Beside each
// table goes the record of how it was made (record_path); a resume keeps the
// held rows of the run's pairs in pair order, drops those of other pairs and
// measures error rows again unless keep_errors.
corpus_outcome run_corpus(const corpus_pairs& pairs, const corpus_run_options& options,
                          std::ostream& out, std::ostream& err, bool err_is_terminal);

// Combines the outputs of shards 0 .. shards - 1 (named by shard_path) into the
// outputs a single run would have written, byte for byte, once every shard's
// record shows it complete, of the same pair list and settings.
corpus_outcome merge_shards(const table_outputs& outputs, int shards, bool quiet, std::ostream& out);

}  // namespace bandlvl
