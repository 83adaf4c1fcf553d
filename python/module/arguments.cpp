// The module's arguments: settings, sample arrays and paths.
#include "arguments.h"

#include <cmath>

namespace bandlvl::python {

std::string type_name(py::handle value) { return py::str(py::type::handle_of(value).attr("__name__")); }

python_settings make_settings(const setting_arguments& a, bool use_vad, bool use_mask)
{
    python_settings p;
    analysis_settings& s = p.settings;
    s.Fs = round_to_single(a.fs);  // as the command line reads -r
    if (!a.frame_length.is_none())
        s.l_frame = integer_argument<std::int16_t>(a.frame_length, "frame_length", "l_frame", p);
    if (!a.fft_length.is_none()) s.l_fft = integer_argument<std::int16_t>(a.fft_length, "fft_length", "l_fft", p);
    s.band_set = integer_argument<std::int32_t>(a.band_set, "band_set", "band_set", p);
    s.start_band = integer_argument<std::int16_t>(a.start_band, "start_band", "start_band", p);
    s.stop_band = integer_argument<std::int16_t>(a.stop_band, "stop_band", "stop_band", p);
    s.delay = integer_argument<std::int64_t>(a.delay, "delay", "delay", p);
    s.threads = integer_argument<int>(a.threads, "threads", "threads", p);
    s.use_vad = use_vad;
    s.use_mask = use_mask;
    s.extended_rates = a.extended_rates;
    return p;
}

sample_array sample_argument(py::handle value, const char* name)
{
    py::array array = py::array::ensure(value);
    if (!array)
        throw py::type_error(std::string(name) + " must be a numpy array of int16 samples, not " +
                             type_name(value));
    if (array.ndim() != 1) {
        std::string shape;
        for (py::ssize_t d = 0; d < array.ndim(); ++d)
            shape += (d ? ", " : "") + std::to_string(array.shape(d));
        throw py::value_error(std::string(name) +
                              " must be a 1-D array of samples (one channel), not an array of shape (" +
                              shape + ")");
    }
    if (py::isinstance<py::array_t<std::int16_t>>(array)) return sample_array::ensure(array);
    // An empty sequence comes as float64 from numpy; nothing in it needs converting.
    if (array.size() == 0) return sample_array(0);
    const char kind = array.dtype().kind();
    if (kind != 'i' && kind != 'u')
        throw py::type_error(std::string(name) +
                             " must hold int16 samples (or integers within -32768..32767), not " +
                             std::string(py::str(array.dtype())) + "; scale and round other samples to int16 first");
    const py::object low = array.attr("min")();
    const py::object high = array.attr("max")();
    if (low < py::int_(-32768) || high > py::int_(32767))
        throw py::value_error(std::string(name) + " holds values outside the int16 range -32768..32767 (" +
                              std::string(py::str(low)) + " .. " + std::string(py::str(high)) + ")");
    return sample_array::ensure(array.attr("astype")("int16"));
}

std::span<const std::int16_t> span_of(const sample_array& a)
{
    return {a.data(), static_cast<std::size_t>(a.size())};
}

std::string path_argument(py::handle value)
{
    const py::object path = py::module_::import("os").attr("fsdecode")(value);
    return py::str(path);
}

}  // namespace bandlvl::python
