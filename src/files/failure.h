// How a run ended, what its message needs, and the one table of every
// failure's text and exit status.
#pragma once

#include <cstdint>
#include <string>

#include "bandlvl/analysis.h"
#include "bandlvl/files.h"

namespace bandlvl {

struct outcome {
    failure kind = failure::none;
    std::string detail;
    float edge_prev = 0.0f;
    float edge_next = 0.0f;
    int error_number = 0;     // open_ and read_ kinds: the system's error number
    bool unreadable = false;  // a file could not be opened, decoded or read
    // missing_vad from a VAD file (detail: its name): the flags it holds and the
    // frames that the signals deliver, each of which needs one.
    std::int64_t flags_found = 0;
    std::int64_t frames_needed = 0;
    std::string why{};  // what a line on standard error adds to the message, or empty

    bool ok() const { return kind == failure::none; }
};

// The command line's usage text, the message of failure::usage.
extern const char* const usage_text;

// The exact console text of a failure (for usage: the usage text).
std::string failure_message(const outcome& result);
// What the exact console text leaves out, for a diagnostic: for a VAD file that
// runs short, its name and the counts ("v.pcm holds 24 flags for 25 frames").
// Empty for every other failure.
std::string failure_detail(const outcome& result);
// 0 for none, 2 for usage, bad_sampling_frequency, invalid_set, bad_setting,
// bad_align_range and output_is_input, 1 otherwise.
int exit_status(failure kind);
// Whether the command line prints the message of a failure as a diagnostic on
// standard error (those of the delay options and of outputs that are inputs)
// rather than as console text.
bool message_on_standard_error(failure kind);

// The failure of the run that an analysis error is (none for ok).
outcome outcome_of(const analysis_error& error);

// A failure as the library gives it: the message on one line, followed by its
// failure_detail when there is one.
files_error error_of(const outcome& result);

}  // namespace bandlvl
