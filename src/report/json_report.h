// One JSON Lines record per run: settings, counts, final values and bands.
#pragma once

#include <cstdint>
#include <string>

#include "bandlvl/analysis.h"

namespace bandlvl {

// What the record says beyond the analysis result: the version and the files.
struct run_summary {
    std::string version;
    std::string reference, evaluated, results;
    std::string vad, mask;  // empty when not given
    bool compact_output = false;
};

// The record as one line ending in "\n": the summary, then result's settings,
// set-up, counts, final values and band lines. Singles are written with 9 and
// doubles with 17 significant digits, so that they read back to the same value;
// a value that is not finite is written as null.
std::string format_json_line(const run_summary& summary, const analysis_result& result);

}  // namespace bandlvl
