// The module's arguments: settings, sample arrays and paths.
#include "arguments.h"

#include <algorithm>
#include <cmath>
#include <new>


namespace bandlvl::python {

// Turns the Python values a caller passes into what the analysis takes: a settings structure,
// int16 sample arrays and path strings. Sample data enters through sample_argument, which lets
// numpy make an array of the value, refuses wrong kinds and shapes, and picks a conversion by
// element type. Integer settings that do not fit their field are saturated and noted in the
// python_settings that make_settings returns, while unusable sample values raise at once. The
// conversions hold the GIL, except for the loop in from_normalised.
std::string type_name(py::handle value) { return py::str(py::type::handle_of(value).attr("__name__")); }

python_settings make_settings(const setting_arguments& a, bool use_vad, bool use_mask)
{
    python_settings p;
    analysis_settings& s = p.settings;
    s.Fs = round_to_single(a.fs);  // as the command line reads -r
    // None leaves the field at its initial value. Of the two names, the first appears in the
    // TypeError and the second labels a value that does not fit: frame_length=40000 stores 32767
    // and adds ("l_frame", "40000") to too_wide.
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

namespace {

py::object numpy_function(const char* name) { return py::module_::import("numpy").attr(name); }

// a as a contiguous array of T in native byte order, copied through numpy
// only when it is not one already, so that a copy that cannot be allocated
// raises numpy's MemoryError.
template <typename T>
py::array_t<T, py::array::c_style> contiguous(const py::array& a)
{
    // ensure gives an empty object on failure instead of throwing, hence the test below.
    auto converted = py::array_t<T, py::array::c_style>::ensure(numpy_function("ascontiguousarray")(a, py::dtype::of<T>()));
    // numpy gave an array of exactly this type, so no copy is left to fail.
    if (!converted) throw std::bad_alloc();
    return converted;
}

[[noreturn]] void not_samples(const char* name, sample_role role, const std::string& what)
{
    throw py::type_error(std::string(name) +
                         (role == sample_role::signal
                              ? " must be an array of samples (int16, integers within -32768..32767, or float32 or "
                                "float64 within -1..1), not "
                              : " must be an array of flags (bool or integers within -32768..32767), not ") +
                         what);
}

// A signal's float samples of the range -1..1 as 16-bit samples.
template <typename T>
sample_array from_normalised(const py::array& a, float_facts* floats)
{
    // Keeps the source alive, since from points into it and it may be a temporary copy.
    const auto values = contiguous<T>(a);
    sample_array samples(values.size());
    const T* from = values.data();
    std::int16_t* to = samples.mutable_data();
    const auto n = static_cast<std::size_t>(values.size());
    {
        // Only raw pointers and plain C++ values are touched until this block ends.
        py::gil_scoped_release unlocked;
        float_facts met;
        for (std::size_t i = 0; i < n; ++i) {
            met.add(double(from[i]));
            to[i] = normalised_to_pcm(double(from[i]));
        }
        // Merging lets one float_facts gather several calls: peaks of 0.25 and then 0.5 leave 0.5,
        // and not_finite stays set once true.
        if (floats) {
            floats->not_finite = floats->not_finite || met.not_finite;
            floats->peak = std::max(floats->peak, met.peak);
        }
    }
    return samples;
}

// Float flags or mask values, each a whole number within int16.
sample_array from_whole_numbers(const py::array& a, const char* name)
{
    const auto values = contiguous<double>(a);
    sample_array flags(values.size());
    const double* from = values.data();
    std::int16_t* to = flags.mutable_data();
    for (py::ssize_t i = 0; i < values.size(); ++i) {
        const double v = from[i];
        // Written as a negation so that NaN, for which every comparison is false, is refused too.
        // 0.5 fails because it rounds to 0, and infinity fails the range.
        if (!(v >= -32768.0 && v <= 32767.0 && v == std::nearbyint(v)))
            throw py::value_error(std::string(name) + " holds " + std::string(py::str(py::float_(v))) + " at index " +
                                  std::to_string(i) +
                                  ", not a whole number within -32768..32767 (flags are 0 or not 0; compare "
                                  "probabilities with a threshold first)");
        to[i] = static_cast<std::int16_t>(v);
    }
    return flags;
}

}  // namespace

sample_array sample_argument(py::handle value, const char* name, sample_role role, float_facts* floats)
{
    if (value.is_none() || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()))
        not_samples(name, role, type_name(value));
    const py::array array = numpy_function("asarray")(value);
    const py::dtype type = array.dtype();
    // The kind letter ignores width and byte order, so itemsize is needed to keep out floats wider
    // than 8 bytes.
    const char kind = type.kind();
    // An empty sequence comes as float64 from numpy; nothing in it needs converting.
    const bool numbers = kind == 'i' || kind == 'u' || (kind == 'f' && type.itemsize() <= 8) ||
                         (kind == 'b' && role == sample_role::flags);
    if (!numbers)
        not_samples(name, role, py::isinstance<py::array>(value) ? "an array of " + std::string(py::str(py::handle(type)))
                                                                 : type_name(value));
    if (array.ndim() != 1) {
        std::string shape;
        for (py::ssize_t d = 0; d < array.ndim(); ++d)
            shape += (d ? ", " : "") + std::to_string(array.shape(d));
        throw py::value_error(std::string(name) +
                              " must be a 1-D array of samples (one channel), not an array of shape (" +
                              shape + ")");
    }
    // Must precede the range check, because numpy's min and max raise on an empty array.
    if (array.size() == 0) return sample_array(0);
    if (kind == 'f') {
        if (role == sample_role::flags) return from_whole_numbers(array, name);
        return type.itemsize() <= 4 ? from_normalised<float>(array, floats) : from_normalised<double>(array, floats);
    }
    // Every int16 value fits, so no scan is needed.
    if (kind == 'i' && type.itemsize() == 2) return contiguous<std::int16_t>(array);
    if (kind != 'b') {
        // The two extremes vouch for all elements. Unchecked, the conversion below would wrap
        // 40000 to -25536.
        const py::object low = array.attr("min")();
        const py::object high = array.attr("max")();
        if (low < py::int_(-32768) || high > py::int_(32767))
            throw py::value_error(std::string(name) + " holds values outside the int16 range -32768..32767 (" +
                                  std::string(py::str(low)) + " .. " + std::string(py::str(high)) + ")");
    }
    return contiguous<std::int16_t>(array);
}

// The span borrows the array's memory, so the array must outlive it.
std::span<const std::int16_t> span_of(const sample_array& a)
{
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// fsdecode accepts str, bytes and path objects and raises TypeError for anything else.
std::string path_argument(py::handle value)
{
    const py::object path = py::module_::import("os").attr("fsdecode")(value);
    return py::str(path);
}

}  // namespace bandlvl::python
