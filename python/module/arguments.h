// The module's arguments: settings, sample arrays and paths as the analysis takes them.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bandlvl/analysis.h"
#include "bandlvl/files.h"

namespace bandlvl::python {

namespace py = pybind11;

using sample_array = py::array_t<std::int16_t, py::array::c_style>;

std::string type_name(py::handle value);

// Settings as the analysis takes them, and the Python values that did not fit
// in their field (setting name, the value as given).
struct python_settings {
    analysis_settings settings;
    std::vector<std::pair<std::string, std::string>> too_wide;
};

// An integer argument (anything with __index__, bool excepted), saturated to
// the field's width: a value beyond it is then refused by the settings check
// like any other value out of range, and its message shows the value given.
template <typename T>
T integer_argument(py::handle value, const char* name, const char* setting, python_settings& out)
{
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an integer, not " + type_name(value));
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    const bool below = overflow < 0 || (overflow == 0 && v < std::numeric_limits<T>::min());
    const bool above = overflow > 0 || (overflow == 0 && v > std::numeric_limits<T>::max());
    if (!below && !above) return static_cast<T>(v);
    out.too_wide.emplace_back(setting, py::str(index));
    return below ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

struct setting_arguments {
    double fs;
    py::object frame_length, fft_length, band_set, start_band, stop_band;
    py::object delay = py::int_(0), threads = py::int_(1);
    bool extended_rates = false;  // also the extended rates, as --extended-rates
};

python_settings make_settings(const setting_arguments& a, bool use_vad, bool use_mask);

// What an array argument holds: a signal's samples, or VAD flags or mask values.
enum class sample_role { signal, flags };

// Samples as a contiguous int16 array, from a numpy array or anything numpy
// makes one of (a sequence, an object with __array__, whose errors reach the
// caller unchanged). int16 arrays are taken as they are (copied only when
// strided or of the other byte order); other integer arrays, and for flags
// bool arrays (True as 1) and float arrays of whole numbers, are converted
// when every value fits in int16; a signal's float32 and float64 samples are
// taken in the range -1..1 and converted as float sound files are
// (normalised_to_pcm), and floats (when given) learns what they held. Every
// copy that cannot be allocated raises MemoryError.
sample_array sample_argument(py::handle value, const char* name, sample_role role = sample_role::signal,
                             float_facts* floats = nullptr);

std::span<const std::int16_t> span_of(const sample_array& a);

// A path (str, bytes or os.PathLike) as the file system takes it.
std::string path_argument(py::handle value);

}  // namespace bandlvl::python
