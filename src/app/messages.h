// Every console text of the tool and the exit status of every ending.
#pragma once

#include <string>

#include "app/failure.h"
#include "bandlvl/analysis.h"

namespace bandlvl {

extern const char* const banner_text;
extern const char* const usage_text;

// The exact console text of a failure (for usage: the usage text).
std::string failure_message(const outcome& result);
// 0 for none, 2 for usage, bad_sampling_frequency, invalid_set and bad_setting,
// 1 otherwise.
int exit_status(failure kind);
// Whether the message of a failure is a diagnostic on standard error (those of
// the delay options) rather than console text.
bool message_on_standard_error(failure kind);

// The failure of the run that an analysis error is (none for ok).
outcome outcome_of(const analysis_error& error);

// The warnings of the command line, each as printed.
std::string length_capped_warning(const char* name);  // -f or -l above 4096
std::string worst_case_warning(bool maximum);         // -w outside 20 .. 200 (run_config.h)
std::string l_fft_raised_warning(int l_fft);          // the window lengthened for the lowest band

}  // namespace bandlvl
