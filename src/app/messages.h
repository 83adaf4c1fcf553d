// The command line's own console texts: banner and warnings. The texts of
// the failures, the usage text among them, are in files/failure.h; the --help
// text in app/help_text.h.
#pragma once

#include <string>

#include "files/failure.h"
#include "files/warnings.h"  // l_fft_raised_warning

namespace bandlvl {

extern const char* const banner_text;

// The warnings of the command line, each as printed (those about the files
// measured are in files/warnings.h).
std::string length_capped_warning(const char* name);  // -f or -l above 4096
std::string worst_case_warning(bool maximum);         // -w outside 20 .. 200 (run_config.h)

}  // namespace bandlvl
