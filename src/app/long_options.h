// The options that begin with "--": their table, the scan of the command line,
// the hints for a long option mistyped, and their lines of the --help text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bandlvl/delay.h"
#include "bandlvl/files.h"

namespace bandlvl {

// One long option: its name, its value and its --help lines.
struct long_option {
    enum class id { help, version, quiet, raw, json, frames, threads, delay, align, extended_rates };
    enum class value { none, required, optional };
    id which;
    std::string_view name;        // "--json"
    value takes;
    std::string_view value_name;  // in --help: "FILE"; "" for none
    std::string help;             // its --help lines, each ending in a line feed
};

// Every long option, in the order of --help.
std::span<const long_option> long_option_table();

// The long options found by a scan of the whole command line before anything
// is printed. They never change what the other options do.
struct long_options {
    enum class request { run, help, version };
    request wanted = request::run;  // the first of --help and --version decides
    bool quiet = false;
    bool raw = false;               // --raw: both signal files are headerless PCM
    bool extended_rates = false;    // --extended-rates: -r may also be an extended rate
    std::string json_path;          // --json FILE: empty when not given
    std::string frames_path;        // --frames FILE: empty when not given
    int threads = 1;                // --threads N: 0 .. max_threads, 0 one per processor
    bool malformed = false;         // --json or --frames without a (non-empty) value, a bad
                                    // --threads, a --delay without a whole number, or both
                                    // --delay and --align
    std::string refusal;            // when malformed: what was wrong
    // --delay N and --align [MAX_MS]: how the evaluated signal is aligned to the reference.
    using alignment = delay_found;
    alignment align = alignment::none;
    std::int64_t delay = 0;          // --delay N: samples the evaluated signal lags the reference
    double align_max_ms = delay_default_max_ms;  // --align MAX_MS: the estimate's search range
    std::string align_max_ms_text;   // as given ("" for the default), for its message
    // The command line without the long options and their values, program name
    // first; a "--" argument that is none of them stays (and is refused).
    std::vector<std::string> rest;
    // The command line that the report repeats: all of it but --threads and its
    // value, so that a report is the same bytes for any number of threads.
    std::vector<std::string> echoed;
};

long_options scan_long_options(const std::vector<std::string>& args);

// Why arg, which begins with "--" and is none of the table, was refused:
// "unknown option --jsn; did you mean --json?", or with a hint for a value
// written after "=" ("--delay=5": the value is the next argument).
std::string unknown_long_option(const std::string& arg);

// The --help lines of the long options, from the table.
std::string long_options_help();

}  // namespace bandlvl
