// Start-up: banner, command line into run_config, defaults and checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/failure.h"
#include "app/run_config.h"

namespace bandlvl {

// The options that begin with "--", found by a scan of the whole command line
// before anything is printed. They never change what the other options do.
struct long_options {
    enum class request { run, help, version };
    request wanted = request::run;  // the first of --help and --version decides
    bool quiet = false;
    bool raw = false;               // --raw: both signal files are headerless PCM
    bool extended_rates = false;    // --extended-rates: -r also takes 11025 .. 44100 Hz
    std::string json_path;          // --json FILE: empty when not given
    std::string frames_path;        // --frames FILE: empty when not given
    int threads = 1;                // --threads N: 0 .. 256, 0 one per processor
    bool malformed = false;         // --json or --frames without a (non-empty) value, a bad
                                    // --threads, a --delay without a whole number, or both
                                    // --delay and --align
    std::string refusal;            // when malformed: what was wrong
    // --delay N and --align [MAX_MS]: how the evaluated signal is aligned to the reference.
    enum class alignment { none, given, estimated };
    alignment align = alignment::none;
    std::int64_t delay = 0;          // --delay N: samples the evaluated signal lags the reference
    double align_max_ms = 500.0;     // --align MAX_MS: the estimate's search range
    std::string align_max_ms_text;   // as given ("" for the default), for its message
    // The command line without the long options and their values, program name
    // first; a "--" argument that is none of them stays (and is refused).
    std::vector<std::string> rest;
    // The command line that the report repeats: all of it but --threads and its
    // value, so that a report is the same bytes for any number of threads.
    std::vector<std::string> echoed;
};

long_options scan_long_options(const std::vector<std::string>& args);

// Prints the banner, reads the options in command-line order (opening every file
// they name and echoing them on out), fills in the default lengths and checks
// the mandatory files, the sampling frequency and the ranges that the analysis
// relies on. args: the argument vector without long options, program name
// first. Sets config.args to args unless config.args is already filled.
outcome start_up(const std::vector<std::string>& args, console& out, run_config& config);

// The standard-error line that says why the command line was refused (the
// usage and invalid set failures, whose detail start_up fills) or how a sound
// file that could not be decoded can be read (--raw), or nothing.
std::string refusal_diagnostic(const outcome& result);

// The decimal conversions of the option values: leading blanks, a sign, digits;
// no digits gives 0; out of range saturates.
std::int32_t parse_int32(const std::string& text);
float parse_single(const std::string& text);

}  // namespace bandlvl
