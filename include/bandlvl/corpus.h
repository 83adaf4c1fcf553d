// The corpus runner in the caller's process: the pairs of two folders or of a
// list measured on worker threads, each pair's row as the corpus CSV holds it
// (column names and printed values), and the summary as the runner writes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bandlvl/analysis.h"
#include "bandlvl/delay.h"
#include "bandlvl/files.h"

namespace bandlvl::corpus {

// Where the pairs come from: two folders searched recursively (with an
// optional folder of VAD files), or a tab-separated list (list_path given).
struct pair_source {
    std::string reference_dir, processed_dir, vad_dir;
    bool measure_without_vad = false;  // a pair without a file in vad_dir: measured without VAD, not an error row
    std::string list_path;
};

// The measurement settings, as bandlvl-corpus takes them from its options.
struct run_settings {
    analysis_settings analysis;      // Fs is used only when rate_given
    bool rate_given = false;         // else each pair takes its sound files' rate
    delay_found align = delay_found::none;  // given: delay; estimated: searched up to align_max_ms
    std::int64_t delay = 0;
    double align_max_ms = delay_default_max_ms;
    int jobs = 0;                    // worker threads; 0: one per core
};

// What a column holds, for a caller that converts the printed values.
enum class value_kind {
    text,     // names, status, error, band edges
    integer,  // counts and delays; empty when the row has none
    number,   // printed to read back to the same single or double; empty when none
};

struct field {
    std::string column;
    std::string value;  // as the CSV cell holds it, unquoted
    value_kind kind;
};
using row = std::vector<field>;

struct run_result {
    std::vector<row> rows;     // in the run's order, failed pairs included
    std::string summary_json;  // the summary file's text (one JSON line)
    long failed = 0;
};

// Called on the calling thread before the first pair (done 0) and as each
// row is ready; false stops the run.
using progress_callback = std::function<bool(long done, long total)>;

struct run_error {
    enum class kind { none, pairs, stopped } what = kind::none;
    std::string message;  // for pairs: why the folders or the list cannot give pairs
    bool ok() const { return what == kind::none; }
};

// Finds the pairs and measures them (settings.jobs threads); a pair that fails
// is a row with status error and its message, not an error of the run.
run_error run(const pair_source& source, const run_settings& settings, const progress_callback& progress,
              run_result& result);

// The row of one pair measured on its own (measure_files), as a run over the
// same pair writes it; with_delay: the delay columns, as a run with a given or
// estimated delay has them.
struct measured_pair {
    std::string id, reference, processed, vad, mask;
    bool with_delay = false;
};
row row_of(const measured_pair& pair, const files_result& measured);

// The summary that the runner writes for rows with these columns and values
// (the texts as run gives them), read as the runner reads a table it resumes;
// group_by as bandlvl-corpus --group-by. False, with why, for rows that no
// run writes (other columns, a value that is not its column's).
bool summary_of(const std::vector<row>& rows, int group_by, std::string& summary_json, std::string& error);

}  // namespace bandlvl::corpus
