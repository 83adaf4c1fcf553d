// The module's verbs: measure (arrays), measure_files (files) and the
// streaming Analyzer, each over the library's API.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>

#include "arguments.h"
#include "bandlvl/analysis.h"
#include "bandlvl/files.h"
#include "results.h"

namespace bandlvl::python {

// align: None, or the search range in ms of a delay estimate made on the arrays.
py_result measure(py::handle reference, py::handle processed, double fs, py::object frame_length,
                  py::object fft_length, py::object band_set, py::object start_band, py::object stop_band,
                  py::object vad, py::object mask, bool frames, py::object delay, py::object threads,
                  py::object align, bool extended_rates);

// The delay of processed against reference, estimated as the command line's
// --align estimates it from files: the same bits and the same verdict.
py_delay estimate_delay(py::handle reference, py::handle processed, double fs, py::object max_ms);

// fs None: the rate of the sound files' headers.
py_result measure_files(py::handle reference_path, py::handle processed_path, py::object fs,
                        py::object frame_length, py::object fft_length, py::object band_set,
                        py::object start_band, py::object stop_band, py::object vad, py::object mask,
                        bool frames, py::object delay, py::object threads, py::object align,
                        bool extended_rates);

// A signal given as arrays: the samples fed and what their float samples held.
struct array_facts {
    py::ssize_t samples = 0;
    float_facts floats;
};

// The streaming analyzer for Python. Its methods run without the interpreter
// lock; the mutex keeps two threads from feeding one analyzer at once.
class py_analyzer {
public:
    py_analyzer(double fs, py::object frame_length, py::object fft_length, py::object band_set,
                py::object start_band, py::object stop_band, bool vad, bool mask, bool frames,
                py::object delay, py::object threads, bool extended_rates);

    const analysis_setup& setup() const { return analyzer_.setup(); }

    void feed(py::handle reference, py::handle processed);
    void feed_vad(py::handle flags);
    void feed_mask(py::handle values);
    py_result finish();

private:
    template <typename F>
    void run(F&& work);

    python_settings given_;
    const analysis_settings& settings_;
    bool frames_;
    bool finished_ = false;
    array_facts reference_, processed_;  // what was fed, for the warnings
    analyzer analyzer_;
    frame_columns columns_;
    std::mutex mutex_;
};

}  // namespace bandlvl::python
