// The module's results: Result, Band and Frames from the analysis result.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "bandlvl/analysis.h"
#include "bandlvl/delay.h"

namespace bandlvl::python {

namespace py = pybind11;


// The per-frame values, collected as the analyzer measures.
struct frame_columns {
    std::vector<std::int64_t> frame;
    std::vector<std::int16_t> vad_flag, mask_flag;
    std::vector<bool> measured;
    std::vector<float> frame_level, frame_snr, frame_lsd_bin, frame_lsd_band;

    void reserve(std::size_t n)
    {
        frame.reserve(n);
        vad_flag.reserve(n);
        mask_flag.reserve(n);
        measured.reserve(n);
        frame_level.reserve(n);
        frame_snr.reserve(n);
        frame_lsd_bin.reserve(n);
        frame_lsd_band.reserve(n);
    }
    void add(const frame_values& f)
    {
        const float none = std::numeric_limits<float>::quiet_NaN();
        frame.push_back(f.frame_index);
        vad_flag.push_back(f.vad_flag);
        mask_flag.push_back(f.mask_flag);
        measured.push_back(f.measured);
        frame_level.push_back(f.measured ? f.frame_level : none);
        frame_snr.push_back(f.measured ? f.frame_snr : none);
        frame_lsd_bin.push_back(f.measured ? f.frame_lsd_bin : none);
        frame_lsd_band.push_back(f.measured ? f.frame_lsd_band : none);
    }
};

struct py_frames {
    py::array frame, start_s, evaluated_start_s, vad_flag, mask_flag, measured;
    py::array frame_level, frame_snr, frame_lsd_bin, frame_lsd_band;

    // start_s and evaluated_start_s from the frame indices, l_frame, Fs and the delay.
    py_frames(const frame_columns& c, std::int16_t l_frame, float Fs, std::int64_t delay);
    py_frames() = default;

    // The arrays in their order: the state a pickle keeps, and what equality compares.
    std::vector<py::array*> columns();
};

py::tuple frames_state(py_frames& f);
py_frames frames_from_state(const py::tuple& state);
bool same_frames(py_frames& a, py_frames& b);

struct py_result {
    analysis_result result;
    py::object reference, evaluated, vad, mask;  // file names, or None
    py::object frames;                           // a Frames, or None
    // The JSON line's delay fields are in to_dict() when a delay was given
    // (not 0) or estimated, as with the command line's --delay or --align.
    bool delay_option = false;
    bool delay_estimated = false;
    double delay_peak = 0.0;
    // What the measurement noticed, in the order found: kind and the text in
    // Python's words.
    std::vector<std::pair<std::string, std::string>> warnings{};
    // The samples of each signal (file or array); -1 when a file does not tell.
    std::int64_t samples_reference = -1;
    std::int64_t samples_evaluated = -1;
};

// A delay estimate on arrays.
struct py_delay {
    delay_estimate estimate;
};
// The estimate's status as a word: "ok", "weak_peak", ...
const char* delay_status_name(delay_status status);

// A Result as a pickle keeps it, and back; equality of every value's bits
// (a NaN equals a NaN of the same bits).
py::tuple result_state(const py_result& r);
py_result result_from_state(const py::tuple& state);
bool same_result(const py_result& a, const py_result& b);
bool same_band(const band_values& a, const band_values& b);
py::tuple band_state(const band_values& b);
band_values band_from_state(const py::tuple& state);

py::object name_or_none(const std::optional<std::string>& name);
py::dict band_dict(const band_values& b);
// The JSON line's fields, in its order, less the two that describe the command
// line's results file (results, compact_output).
py::dict result_dict(const py_result& r);
py_result make_result(analysis_result&& result, const frame_columns* columns);

}  // namespace bandlvl::python
