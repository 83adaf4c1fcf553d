// The text that --help prints after the banner and the usage text.
#pragma once

#include <string>

namespace bandlvl {

// Every option with its range and default, the long options from their table,
// where the diagnostics go and the exit statuses.
std::string help_text();

}  // namespace bandlvl
