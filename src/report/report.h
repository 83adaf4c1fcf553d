// The results report: the text appended to the results file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bandlvl/analysis.h"

namespace bandlvl {

struct report_layout {
    bool compact_output = false;   // one line instead of the per-band layout
    bool vad_given = false;        // "Only ACTIVE" frames rather than "all"
    std::span<const std::string> args;  // the command line, program name first
};

// The exact bytes of one report: the compact line of result's three values, or
// the command line, the frames line and result's band lines.
std::string format_report(const report_layout& layout, const analysis_result& result);

}  // namespace bandlvl
