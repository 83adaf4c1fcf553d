// The module's tables: a Result as a corpus table row, the corpus runner in
// this process, and the runner's summary of rows.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "results.h"

namespace bandlvl::python {

py::dict result_row(const py_result& r, py::object id);

py::object measure_corpus(py::object reference_dir, py::object processed_dir, py::object pair_list,
                          py::object vad_dir, const std::string& vad_missing, py::object fs, py::object jobs,
                          bool as_frame, py::object progress, py::object frame_length, py::object fft_length,
                          py::object band_set, py::object start_band, py::object stop_band, py::object delay,
                          py::object align, bool extended_rates);

// pandas when as_frame (ImportError saying why when it cannot be imported).
py::module_ pandas_module_for(bool as_frame);

py::object corpus_summary(py::iterable rows, int group_by);

// Adds Result.to_row, measure_corpus and corpus_summary to the module.
void bind_corpus(py::module_& m);

}  // namespace bandlvl::python
