// The module's exceptions: the command line's message of every failure, as
// ValueError or, for a file that cannot be opened, decoded or read, OSError.
#pragma once

#include <string>

#include "arguments.h"
#include "bandlvl/analysis.h"
#include "bandlvl/files.h"

namespace bandlvl::python {

// A ValueError with the command line's message for a refused setting or
// missing data; a refused setting shows the value given, not the field's
// saturated one.
[[noreturn]] void raise_analysis_error(const analysis_error& error, const python_settings& given);

// measure_files' failure: an OSError (of the subclass its errno selects) for a
// file that could not be opened, decoded or read, a ValueError otherwise.
[[noreturn]] void raise_files_error(const files_error& error);

}  // namespace bandlvl::python
