// The module's exceptions: the command line's message of every failure, in
// Python's words (no "!!", argument names for option names), as ValueError
// or, for a file that cannot be opened, decoded or read, OSError.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "arguments.h"
#include "bandlvl/analysis.h"
#include "bandlvl/files.h"

namespace bandlvl::python {

// A ValueError for a refused setting (the command line's message, with the
// value given rather than the field's saturated one) or for data missing from
// the arrays (where the command line names its files, the arrays).
[[noreturn]] void raise_analysis_error(const analysis_error& error, const python_settings& given);

// The command line's text of a failure as Python's exception says it.
std::string python_text(std::string text);

// measure_files' failure: an OSError (of the subclass its errno selects, with
// the file as its filename) for a file that could not be opened, decoded or
// read, a ValueError otherwise.
[[noreturn]] void raise_files_error(const files_error& error, const file_pair& pair);

// bandlvl.MeasurementWarning (a UserWarning), made once by the module.
py::object make_measurement_warning();

// The warnings as the Result keeps them: each kind's token and its text in
// Python's words.
std::vector<std::pair<std::string, std::string>> python_warnings(const std::vector<file_warning>& warnings);

// Issues a MeasurementWarning for each of the Result's warnings; one that the
// warning filters turn into an exception raises it.
void issue_warnings(const std::vector<std::pair<std::string, std::string>>& warnings);

}  // namespace bandlvl::python
