// Start-up: banner, command line into run_config, defaults and checks.
#pragma once

#include <string>
#include <vector>

#include "app/console.h"
#include "app/failure.h"
#include "app/run_config.h"

namespace bandlvl {

extern const char* const banner_text;

// Prints the banner, reads the options in command-line order (opening every file
// they name and echoing them on out), fills in the default lengths and checks
// the mandatory files, the sampling frequency and the ranges that the analysis
// relies on. args: the whole argument vector, program name first.
outcome start_up(std::vector<std::string> args, console& out, run_config& config);

// The decimal conversions of the option values: leading blanks, a sign, digits;
// no digits gives 0; out of range saturates.
std::int32_t parse_int32(const std::string& text);
float parse_single(const std::string& text);

}  // namespace bandlvl
