// Start-up: banner, the short options into run_config, defaults and checks.
#pragma once

#include <string>
#include <vector>

#include "app/console.h"
#include "files/failure.h"
#include "app/run_config.h"

namespace bandlvl {

// Whether the short option of this letter takes the next argument as its value.
bool short_option_takes_value(char letter);

// Prints the banner, reads the options in command-line order (opening every file
// they name and echoing them on out), fills in the default lengths and checks
// the mandatory files, the sampling frequency and the ranges that the analysis
// relies on. args: the argument vector without long options, program name
// first. Sets config.args to args unless config.args is already filled.
outcome start_up(const std::vector<std::string>& args, console& out, run_config& config);

// The standard-error line that says why the command line was refused (the
// usage and invalid set failures, whose detail start_up fills), how a sound
// file that could not be decoded can be read (--raw), the VAD file that ran
// short with its counts, or what the outcome's why says, or nothing.
std::string refusal_diagnostic(const outcome& result);

}  // namespace bandlvl
