// bandlvl-corpus compare and report: the command lines and their runs.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace bandlvl {

// True when args (program name first) name the subcommand compare or report.
bool is_compare_command(const std::vector<std::string>& args);

// Runs compare or report. Exit status: 0 done, 1 a --fail-if rule fired or an
// output could not be written, 2 command line or tables refused.
int run_compare_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace bandlvl
