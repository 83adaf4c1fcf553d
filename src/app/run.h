// One run of the tool, from the command line to the exit status.
#pragma once

#include <string>
#include <vector>

#include "app/console.h"

namespace bandlvl {

// Runs the tool on args (program name first) with all console text on out.
// The only place that prints a failure; returns the exit status:
// 0 report written, 2 usage or invalid set, 1 any other failure.
int run(std::vector<std::string> args, console& out);

// The tool's entry: standard output as the console.
int run(int argc, char** argv);

}  // namespace bandlvl
