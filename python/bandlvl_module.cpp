// The Python module: measure, measure_files and a streaming Analyzer over the analysis API.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/frame_loop.h"
#include "app/input_file.h"
#include "app/messages.h"
#include "bandlvl/analysis.h"
#include "bandlvl/delay.h"
#include "dsp/limits.h"
#include "report/text_format.h"

namespace py = pybind11;

namespace bandlvl {

namespace {

using sample_array = py::array_t<std::int16_t, py::array::c_style>;

// ---------------------------------------------------------------- arguments

std::string type_name(py::handle value) { return py::str(py::type::handle_of(value).attr("__name__")); }

// Settings as the analysis takes them, and the Python values that did not fit
// in their field (setting name, the value as given).
struct python_settings {
    // Holds the settings in their narrow types, not yet checked for range. The range check comes
    // later, from check_settings or from the analyzer's start.
    analysis_settings settings;
    // Filled by integer_argument and keyed by the analysis name of the setting (l_frame, not
    // frame_length), because raise_analysis_error compares the key with error.setting. It stays
    // empty when every value fits its field.
    std::vector<std::pair<std::string, std::string>> too_wide;
};

// An integer argument (anything with __index__, bool excepted), saturated to
// the field's width: a value beyond it is then refused by the settings check
// like any other value out of range, and its message shows the value given.
template <typename T>
T integer_argument(py::handle value, const char* name, const char* setting, python_settings& out)
{
    // bool is a subclass of int in Python and would pass the index test, so it is refused first. A
    // float has no __index__ and is refused as well, rather than truncated.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an integer, not " + type_name(value));
    // PyNumber_Index returns a new reference, which is stolen here so that it is released on every
    // path. A null result means that __index__ itself raised, and that Python error is passed on
    // unchanged.
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    // On overflow the call returns -1 and sets the flag to the sign of the true value. The two
    // tests below therefore look at the flag before they trust v.
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    const bool below = overflow < 0 || (overflow == 0 && v < std::numeric_limits<T>::min());
    const bool above = overflow > 0 || (overflow == 0 && v > std::numeric_limits<T>::max());
    if (!below && !above) return static_cast<T>(v);
    // For frame_length=40000 in an int16 field, v is above 32767, so ("l_frame", "40000") is noted
    // and 32767 is returned. The number is kept as text because it may be too large for any C++
    // integer here.
    out.too_wide.emplace_back(setting, py::str(index));
    return below ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// The arguments of one call before conversion. Callers fill it by position in a braced list, and
// all members but fs have the same type, so a changed member order would compile and silently swap
// settings. The integers stay Python objects because each is converted to a field of its own
// width.
struct setting_arguments {
    double fs;
    py::object frame_length, fft_length, band_set, start_band, stop_band;
    // Defaults for the streaming Analyzer, whose constructor takes neither argument and leaves
    // both out of its list.
    py::object delay = py::int_(0), threads = py::int_(1);
};

// Converts the arguments of all three entry points, so that they accept and refuse the same Python
// values. A wrong type raises TypeError here, while a value out of range passes through saturated
// for the later settings check. use_vad and use_mask say whether flags and mask values will be
// supplied.
python_settings make_settings(const setting_arguments& a, bool use_vad, bool use_mask, bool extended_rates)
{
    python_settings p;
    // An alias into p: the calls below write the converted value through s and note a value that
    // is too wide in p itself.
    analysis_settings& s = p.settings;
    s.Fs = round_to_single(a.fs);  // as the command line reads -r
    // None leaves the field at the default that analysis_settings gives it. The same holds for
    // fft_length below, whereas the other integers have no None form and must be given as
    // integers.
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
    s.extended_rates = extended_rates;
    return p;
}

// Samples as a contiguous int16 array. int16 arrays are taken as they are
// (copied only when strided or of the other byte order); other integer arrays
// and sequences of integers are converted when every value fits in int16.
sample_array sample_argument(py::handle value, const char* name)
{
    // ensure gives an empty handle and clears the Python error when numpy cannot make an array of
    // the value, so the TypeError below, which names the argument, is what the caller sees.
    py::array array = py::array::ensure(value);
    if (!array)
        throw py::type_error(std::string(name) + " must be a numpy array of int16 samples, not " +
                             type_name(value));
    // A bare number becomes a 0-D array and is refused here too, with the shape shown as "()". A
    // two-channel array of 16000 samples shows as "(2, 16000)" or "(16000, 2)".
    if (array.ndim() != 1) {
        std::string shape;
        for (py::ssize_t d = 0; d < array.ndim(); ++d)
            shape += (d ? ", " : "") + std::to_string(array.shape(d));
        throw py::value_error(std::string(name) +
                              " must be a 1-D array of samples (one channel), not an array of shape (" +
                              shape + ")");
    }
    // The test compares the element type including its byte order, not the memory layout. ensure
    // then returns the same array when it is already contiguous and makes a contiguous copy when
    // it is strided, so that data() can be read as one run.
    if (py::isinstance<py::array_t<std::int16_t>>(array)) return sample_array::ensure(array);
    // An empty sequence comes as float64 from numpy; nothing in it needs converting.
    if (array.size() == 0) return sample_array(0);
    // The kind is 'i' for signed and 'u' for unsigned integers. Bool, float and complex arrays
    // have other kinds and are refused, even if their values are whole numbers. An int16 array of
    // foreign byte order also arrives here and is converted at the end.
    const char kind = array.dtype().kind();
    if (kind != 'i' && kind != 'u')
        throw py::type_error(std::string(name) +
                             " must hold int16 samples (or integers within -32768..32767), not " +
                             std::string(py::str(array.dtype())) + "; scale and round other samples to int16 first");
    // The extremes are compared as Python objects, so a wide value, such as a large uint64, is not
    // narrowed before the test. numpy raises for the minimum of an empty array, which is why that
    // case has returned earlier.
    const py::object low = array.attr("min")();
    const py::object high = array.attr("max")();
    if (low < py::int_(-32768) || high > py::int_(32767))
        throw py::value_error(std::string(name) + " holds values outside the int16 range -32768..32767 (" +
                              std::string(py::str(low)) + " .. " + std::string(py::str(high)) + ")");
    // The range test has to come first: astype wraps without an error, and 40000 would turn into
    // -25536.
    return sample_array::ensure(array.attr("astype")("int16"));
}

// The span owns nothing. The array has to outlive it and keep its buffer, so callers hold the
// sample_array in a local variable for as long as the span is in use. The c_style flag is what
// allows a plain pointer and length.
std::span<const std::int16_t> span_of(const sample_array& a)
{
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// ---------------------------------------------------------------- failures

// The command line's text of a failure as one line: without its final line feed.
std::string one_line(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A ValueError with the command line's message for a refused setting or missing data.
[[noreturn]] void raise_analysis_error(const analysis_error& error, const python_settings& given)
{
    // The text is that of the saturated settings. It can be corrected only for bad_setting, the
    // status that concerns a single field named in error.setting.
    std::string text = one_line(error_message(error));
    if (error.status == analysis_status::bad_setting) {
        // The message shows the field's saturated value; the caller gave another.
        for (const auto& [setting, value] : given.too_wide) {
            // Several arguments may have been too wide, but the message is about one setting, so
            // the entries of the others are passed over.
            if (setting != error.setting) continue;
            // In a text such as "l_frame is 32767, ..." the value lies between " is " and the next
            // comma. Here at is 7 and end is 16, so the 5 characters from position 11 are
            // replaced, for example by 40000. If either mark is not found, the text is left as it
            // is; a change to the wording of the message has to keep this form.
            const std::size_t at = text.find(" is ");
            const std::size_t end = text.find(',', at);
            if (at != std::string::npos && end != std::string::npos)
                text.replace(at + 4, end - at - 4, value);
        }
    }
    throw py::value_error(text);
}

// The counterpart of one_line(error_message(...)) for an outcome, which is how the file functions
// report a failure. An analysis_error goes through raise_analysis_error instead.
std::string message_text(const outcome& result) { return one_line(failure_message(result)); }

// An OSError (of the subclass the errno selects) with the command line's message.
[[noreturn]] void raise_file_error(int error_number, const outcome& result)
{
    const std::string text = message_text(result);
    // Calling OSError with an errno and a text makes Python choose the subclass, such as
    // FileNotFoundError for ENOENT. With 0 there is no system error to report, and a plain OSError
    // with just the text is made.
    py::object exception = error_number != 0
                               ? py::reinterpret_borrow<py::object>(PyExc_OSError)(error_number, text)
                               : py::reinterpret_borrow<py::object>(PyExc_OSError)(text);
    // The type is taken from the object made above, not from PyExc_OSError, so that the error is
    // raised as the chosen subclass. error_already_set then picks up the pending Python error and
    // carries it through the C++ frames.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// ---------------------------------------------------------------- results

// The per-frame values, collected as the analyzer measures.
struct frame_columns {
    // The vectors are parallel: element i of each belongs to the same frame. add must therefore
    // append to all of them, also for a frame that was not measured.
    std::vector<std::int64_t> frame;
    std::vector<std::int16_t> vad_flag, mask_flag;
    // vector<bool> packs its elements into bits and has no data(), so this column cannot go
    // through to_numpy and is copied one by one in py_frames.
    std::vector<bool> measured;
    std::vector<float> frame_level, frame_snr, frame_lsd_bin, frame_lsd_band;

    // Sets capacity and no more. A wrong estimate costs memory or a reallocation but does not
    // change the columns.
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
    // Called from the frame sink while the interpreter lock is released, so it must touch nothing
    // but C++ data. No numpy array or other Python object may be made here.
    void add(const frame_values& f)
    {
        // A frame that was not measured keeps its row, with NaN in the four measures. The columns
        // thus stay aligned with the frame index, and a skipped frame cannot be mistaken for a
        // measured value of 0.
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

// Without a base object the array constructor copies the data, so the numpy array does not depend
// on the vector, which may be destroyed afterwards.
template <typename T>
py::array to_numpy(const std::vector<T>& v)
{
    return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

// The columns as numpy arrays, made once when the result is built. Reading an attribute or calling
// to_dict() hands out these same arrays, not copies.
struct py_frames {
    py::array frame, start_s, vad_flag, mask_flag, measured;
    py::array frame_level, frame_snr, frame_lsd_bin, frame_lsd_band;

    // Needs the interpreter lock, since it creates Python objects. l_frame and Fs must be the
    // values the analysis used, as the start times depend on both.
    py_frames(const frame_columns& c, std::int16_t l_frame, float Fs)
    {
        const std::size_t n = c.frame.size();
        // start_s as the frames CSV computes it: index times the frame duration.
        const double seconds_per_frame = double(l_frame) / double(Fs);
        // With 320 samples per frame at 16000 Hz a frame lasts 0.02 s, so frame 3 starts at 3 *
        // 0.02 = 0.06 s. Multiplying the index, instead of adding up durations, keeps rounding
        // errors from accumulating over a long signal.
        std::vector<double> start(n);
        py::array_t<bool> flags(static_cast<py::ssize_t>(n));
        // This access requires a writable array, so the write flag may be cleared only after the
        // loop has filled it.
        auto f = flags.mutable_unchecked<1>();
        for (std::size_t i = 0; i < n; ++i) {
            start[i] = double(c.frame[i]) * seconds_per_frame;
            f(static_cast<py::ssize_t>(i)) = c.measured[i];
        }
        frame = to_numpy(c.frame);
        start_s = to_numpy(start);
        vad_flag = to_numpy(c.vad_flag);
        mask_flag = to_numpy(c.mask_flag);
        measured = flags;
        frame_level = to_numpy(c.frame_level);
        frame_snr = to_numpy(c.frame_snr);
        frame_lsd_bin = to_numpy(c.frame_lsd_bin);
        frame_lsd_band = to_numpy(c.frame_lsd_band);
        // The loop goes over pointers so that the flag is cleared on the members themselves. Since
        // callers share these arrays, a writable one would let one of them change the Result for
        // all others.
        for (py::array* a : {&frame, &start_s, &vad_flag, &mask_flag, &measured, &frame_level, &frame_snr,
                             &frame_lsd_bin, &frame_lsd_band})
            a->attr("setflags")(py::arg("write") = false);
    }
};

// The state behind a Python Result. make_result fills the part that every entry point has, and
// measure_files adds the file names and the delay estimate afterwards.
struct py_result {
    analysis_result result;
    py::object reference, evaluated, vad, mask;  // file names, or None
    py::object frames;                           // a Frames, or None
    // The JSON line's delay fields are in to_dict() when a delay was given
    // (not 0) or estimated, as with the command line's --delay or --align.
    bool delay_option = false;
    // Tells whether delay_peak means anything. Both readers, result_dict and the delay_peak
    // property, test it first and give None when it is false, so the 0.0 below is not shown as a
    // peak.
    bool delay_estimated = false;
    double delay_peak = 0.0;
};

// Both branches are turned into py::object because the conditional operator needs one common type
// for a string and None.
py::object name_or_none(const std::optional<std::string>& name)
{
    return name ? py::object(py::str(*name)) : py::object(py::none());
}

// Serves Band.to_dict() as well as the bands list of Result.to_dict(), so the two cannot drift
// apart. The keys keep the order in which they are inserted.
py::dict band_dict(const band_values& b)
{
    py::dict d;
    d["band"] = b.band;
    d["lower_hz"] = b.lower_hz;
    d["upper_hz"] = b.upper_hz;
    d["ratio_db"] = b.ratio_db;
    d["ratio_percent"] = b.ratio_percent;
    d["sum_ref"] = b.sum_ref;
    d["sum_eval"] = b.sum_eval;
    return d;
}

// The JSON line's fields, in its order, less the two that describe the command
// line's results file (results, compact_output).
py::dict result_dict(const py_result& r)
{
    // The settings hold what was asked for and the setup what was put to use, so the frame and
    // window lengths below come from the setup, where a default has become an actual number.
    const analysis_result& a = r.result;
    py::dict d;
    d["version"] = BANDLVL_VERSION;
    d["reference"] = r.reference;
    d["evaluated"] = r.evaluated;
    d["vad"] = r.vad;
    d["mask"] = r.mask;
    // Widening a single to a double is exact, so Python shows the value that was computed: a
    // single nearest to 0.1 appears as 0.10000000149011612. The means below are widened in the
    // same way.
    d["Fs"] = double(a.settings.Fs);
    d["l_frame"] = a.setup.l_frame;
    d["l_fft"] = a.setup.l_fft;
    d["n_fft"] = a.setup.n_fft;
    d["band_set"] = a.settings.band_set;
    d["start_band"] = a.settings.start_band;
    d["stop_band"] = a.settings.stop_band;
    // The three keys are either all present or all absent. An estimate that came out as 0 still
    // has them, because measure_files sets delay_option whenever align was given.
    if (r.delay_option) {
        d["delay_samples"] = a.settings.delay;
        d["delay_estimated"] = r.delay_estimated;
        // A given delay has no peak, so the key is there with None.
        d["delay_peak"] = r.delay_estimated ? py::object(py::float_(r.delay_peak)) : py::object(py::none());
    }
    d["frames_read"] = a.frames_read;
    d["frames_measured"] = a.frames_measured;
    d["vad_active_frames"] = a.vad_active_frames;
    d["weighted_snr"] = double(a.weighted_snr);
    d["lsd_bin_mean"] = double(a.lsd_bin_mean);
    d["lsd_band_mean"] = double(a.lsd_band_mean);
    py::list bands;
    for (const band_values& b : a.bands) bands.append(band_dict(b));
    d["bands"] = bands;
    return d;
}

// Takes over the result and, when columns is not null, turns it into a Frames object. The
// interpreter lock must be held. The pointer is used during the call only, so the columns may be a
// local variable of the caller.
py_result make_result(analysis_result&& result, const frame_columns* columns)
{
    // The five None values fill reference, evaluated, vad, mask and frames by position, so they
    // depend on the order of the members in py_result. The delay members keep their defaults.
    py_result r{std::move(result), py::none(), py::none(), py::none(), py::none(), py::none()};
    // Correct for a delay that was given. measure_files sets the flag again, since an estimate
    // counts even when it is 0.
    r.delay_option = r.result.settings.delay != 0;
    if (columns)
        r.frames = py::cast(py_frames(*columns, r.result.setup.l_frame, r.result.settings.Fs));
    return r;
}

// ---------------------------------------------------------------- analysis

// Feeds whole signals frame by frame, the VAD flag and mask values of a frame
// before its samples, so that the analyzer measures every frame as it comes and
// never holds more than a frame of either signal.
void feed_signals(analyzer& a, std::int16_t l_frame, std::span<const std::int16_t> reference,
                  std::span<const std::int16_t> evaluated, std::span<const std::int16_t> vad,
                  std::span<const std::int16_t> mask, bool use_vad, bool use_mask, std::int64_t delay)
{
    // A delay's samples of the evaluated signal go first (the analyzer drops
    // them); a negative delay's zeros are already in, so that the evaluated
    // signal starts -delay samples into the reference.
    if (delay > 0) {
        // The count is limited to what the signal holds, because first() must not go past the end.
        // With a delay of 5 and 3 evaluated samples, all 3 are fed here and an empty signal
        // remains for the loop.
        const std::size_t skipped = static_cast<std::size_t>(std::min<std::int64_t>(delay, std::int64_t(evaluated.size())));
        a.feed({}, evaluated.first(skipped));
        evaluated = evaluated.subspan(skipped);
    }
    // The number of zeros the analyzer has put before the evaluated signal. Sample n of evaluated
    // then stands at n + lead on the reference's time scale, which is the scale that reach is
    // measured on.
    const std::size_t lead = delay < 0 ? static_cast<std::size_t>(-delay) : 0;
    const std::size_t step = static_cast<std::size_t>(l_frame);
    // Cuts at most n samples from position at and gives an empty span past the end, where subspan
    // would be undefined. A signal of 700 samples with a step of 320 gives pieces of 320, 320 and
    // 60, then empty ones.
    const auto piece = [](std::span<const std::int16_t> s, std::size_t at, std::size_t n) {
        if (at >= s.size()) return std::span<const std::int16_t>();
        return s.subspan(at, std::min(n, s.size() - at));
    };
    // Past the end of the shorter signal no frame is measured; the longer one
    // is fed on only as far as its look-ahead can reach, so that a look-ahead
    // that it lacks is still told from one that the shorter lacks.
    const std::size_t reach =
        std::min(reference.size(), evaluated.size() + std::min(lead, reference.size())) + std::size_t(max_samples);
    // With 1000 reference samples, 600 evaluated ones and a delay of -100, the evaluated signal
    // ends at 700 on the reference's scale, so reach is 700 + max_samples. The reference is cut
    // there if it is longer, which bounds the work when one signal is much longer than the other.
    reference = reference.first(std::min(reference.size(), reach));
    // Brings the limit back to the evaluated signal's own positions by taking off lead. The test
    // against lead prevents the unsigned subtraction from wrapping when the zeros alone go beyond
    // reach; no evaluated sample is needed then.
    evaluated = evaluated.first(std::min(evaluated.size(), reach > lead ? reach - lead : 0));
    const std::size_t longest = std::max(reference.size(), evaluated.size());
    // k counts frames and at samples. With 700 samples and a step of 320 there are three rounds,
    // at 0, 320 and 640, and the last one feeds an incomplete frame. If both signals are empty the
    // loop does not run, and the outcome is left to finish().
    for (std::size_t k = 0, at = 0; at < longest; ++k, at += step) {
        // One flag per frame, indexed by k, while the mask has a value per sample and is cut at
        // the same positions as the signals. When the flags run out, an empty span is fed.
        if (use_vad) a.feed_vad(piece(vad, k, 1));
        if (use_mask) a.feed_mask(piece(mask, at, step));
        a.feed(piece(reference, at, step), piece(evaluated, at, step));
    }
}

// Converts all arguments while holding the interpreter lock, runs the analyzer without it, and
// takes the lock back to raise an error or build the Result. Type errors thus appear before any
// computation, whereas a setting out of range is found by the analyzer's start, after the arrays
// have been converted.
py_result measure(py::handle reference, py::handle processed, double fs, py::object frame_length,
                  py::object fft_length, py::object band_set, py::object start_band,
                  py::object stop_band, py::object vad, py::object mask, bool frames, py::object delay,
                  py::object threads, bool extended_rates)
{
    // Kept beside the settings until the end because raise_analysis_error needs the values as they
    // were given. The braced list follows the member order of setting_arguments.
    const python_settings given =
        make_settings({fs, frame_length, fft_length, band_set, start_band, stop_band, delay, threads},
                      !vad.is_none(), !mask.is_none(), extended_rates);
    const analysis_settings& settings = given.settings;
    // The arrays stay referenced, and so their data in place, while the
    // analysis runs without the interpreter lock.
    const sample_array ref = sample_argument(reference, "reference");
    const sample_array eval = sample_argument(processed, "processed");
    // Kept as an optional so that an absent argument differs from an empty array: an empty vad
    // still turns the VAD on, through use_vad, but delivers no flags.
    const std::optional<sample_array> vad_flags =
        vad.is_none() ? std::nullopt : std::optional(sample_argument(vad, "vad"));
    const std::optional<sample_array> mask_values =
        mask.is_none() ? std::nullopt : std::optional(sample_argument(mask, "mask"));

    // The results are declared outside the block below so that they outlive the unlocked section
    // and can be read once the lock is held again.
    frame_columns columns;
    analysis_result result;
    analysis_error error;
    {
        // Nothing in this block may create, copy or release a Python object. The spans read array
        // memory directly, and errors are kept in a C++ value and raised after the block.
        py::gil_scoped_release unlocked;
        analyzer a;
        // start must succeed before the setup is read or anything is fed. It also settles the
        // frame length, which may not have been given.
        error = a.start(settings);
        if (error.ok()) {
            if (frames) {
                const std::size_t l_frame = static_cast<std::size_t>(a.setup().l_frame);
                // For 16000 and 15990 samples and frames of 320 this is 15990 / 320 + 1 = 50. It
                // is a capacity and need not match the number of frames that are delivered.
                columns.reserve(std::min(ref.size(), eval.size()) / l_frame + 1);
                // The sink has to be in place before the first sample is fed, as frames are
                // measured during feeding. It refers to columns, which outlives the analyzer of
                // this block.
                a.set_frame_sink([&columns](const frame_values& f) { columns.add(f); });
            }
            feed_signals(a, a.setup().l_frame, span_of(ref), span_of(eval),
                         vad_flags ? span_of(*vad_flags) : std::span<const std::int16_t>(),
                         mask_values ? span_of(*mask_values) : std::span<const std::int16_t>(),
                         settings.use_vad, settings.use_mask, settings.delay);
            // Fills result, and reports data that turned out to be missing once everything has
            // been fed.
            error = a.finish(result);
        }
    }
    if (!error.ok()) raise_analysis_error(error, given);
    // Columns that were not requested are passed as null, so that result.frames is None and not an
    // empty Frames.
    return make_result(std::move(result), frames ? &columns : nullptr);
}

// ---------------------------------------------------------------- files

std::string path_argument(py::handle value)
{
    // fsdecode takes str, bytes and os.PathLike and raises TypeError for anything else, which
    // passes through as it is. Using it gives the path handling Python programs expect, including
    // undecodable bytes.
    const py::object path = py::module_::import("os").attr("fsdecode")(value);
    return py::str(path);
}

// Opens the file or raises, so the caller can go on without a check. The two kinds select the
// message: open_kind when the file cannot be opened, sound_kind when the decoder gave a reason.
void open_file(input_file& file, const std::string& path, bool sound_allowed, failure open_kind,
               failure sound_kind)
{
    // Cleared first because a successful call may leave an old errno in place. Otherwise a failure
    // that sets none would be reported with an unrelated error.
    errno = 0;
    if (file.open(path, sound_allowed)) return;
    // A failure without an errno is reported as EISDIR, which Python turns into IsADirectoryError.
    // The number is saved at once, since the calls that follow may change errno.
    const int error_number = errno != 0 ? errno : EISDIR;
    // A decoding failure is not a system error, so 0 is passed and a plain OSError is raised with
    // the decoder's reason in the text.
    if (!file.sound_error().empty())
        raise_file_error(0, {sound_kind, path + " is not a readable sound file (" + file.sound_error() + ")"});
    raise_file_error(error_number, {open_kind, path});
}

// Checks the settings, the align range and the paths before it opens a file, and opens all files
// before it measures. Estimating, reading and measuring then share one unlocked section, whose
// failures are kept in read and error and raised when the lock is held again.
py_result measure_files(py::handle reference_path, py::handle processed_path, double fs,
                        py::object frame_length, py::object fft_length, py::object band_set,
                        py::object start_band, py::object stop_band, py::object vad,
                        py::object mask, bool frames, py::object delay, py::object threads,
                        py::object align, bool extended_rates)
{
    // Not const, unlike in measure: with align the delay found in the files is written into these
    // settings before the analysis starts.
    python_settings given =
        make_settings({fs, frame_length, fft_length, band_set, start_band, stop_band, delay, threads},
                      !vad.is_none(), !mask.is_none(), extended_rates);
    analysis_settings& settings = given.settings;
    // Checked here and not left to the analyzer's start, so that a refused setting is reported
    // ahead of a missing file and the estimate does not run with bad values.
    const analysis_error settings_error = check_settings(settings);
    if (!settings_error.ok()) raise_analysis_error(settings_error, given);
    // align: the search range in ms of the delay estimate, as --align takes it.
    double align_max_ms = 0.0;
    if (!align.is_none()) {
        // Integers are accepted as well as floats, but bool is excluded for the same reason as in
        // integer_argument.
        if (PyBool_Check(align.ptr()) || !(PyFloat_Check(align.ptr()) || PyIndex_Check(align.ptr())))
            throw py::type_error("align must be a number of milliseconds, not " + type_name(align));
        // A delay of 0 is also the default and cannot be told from one left out, so delay=0
        // together with align is accepted.
        if (settings.delay != 0) throw py::value_error("delay and align cannot both be given");
        align_max_ms = py::cast<double>(py::float_(align));
        // Written as a negated range so that NaN is refused too: each comparison with NaN is
        // false, which makes the whole condition true.
        if (!(align_max_ms > 0.0 && align_max_ms <= delay_max_ms_limit))
            throw py::value_error(message_text({failure::bad_align_range, std::string(py::str(align))}));
    }

    const std::string reference_name = path_argument(reference_path);
    const std::string evaluated_name = path_argument(processed_path);
    const std::optional<std::string> vad_name =
        vad.is_none() ? std::nullopt : std::optional(path_argument(vad));
    const std::optional<std::string> mask_name =
        mask.is_none() ? std::nullopt : std::optional(path_argument(mask));

    // In the command line's order: the signals, then the VAD and the mask file.
    input_file reference, evaluated, vad_file, mask_file;
    // An error is raised for the first file that fails, so this order decides which one is
    // reported. Both signals may be sound files; the VAD and mask files are opened with that
    // turned off.
    open_file(reference, reference_name, true, failure::open_reference, failure::sound_reference);
    open_file(evaluated, evaluated_name, true, failure::open_evaluated, failure::sound_evaluated);
    if (vad_name) open_file(vad_file, *vad_name, false, failure::open_vad, failure::open_vad);
    if (mask_name) open_file(mask_file, *mask_name, false, failure::open_mask, failure::open_mask);
    // Both checks are made while the list is built, and the first failure in the list is raised,
    // so the reference comes before the evaluated signal.
    for (const outcome& format : {check_sound_format(reference, settings.Fs, failure::sound_reference),
                                  check_sound_format(evaluated, settings.Fs, failure::sound_evaluated)})
        if (!format.ok()) throw py::value_error(message_text(format));

    frame_columns columns;
    analysis_result result;
    analysis_error error;
    outcome read;
    int read_errno = 0;
    // Passed to the delay estimate and then on to pump_files, so it has to live across both.
    // Without align it goes to pump_files as it was constructed.
    leading_samples leading;
    delay_estimate found;
    {
        py::gil_scoped_release unlocked;
        if (!align.is_none()) {
            // Cleared before the estimate and again before the pump, so that read_errno belongs to
            // the step that failed.
            errno = 0;
            read = estimate_file_delay(reference, evaluated, {settings.Fs, align_max_ms, delay_default_lead_s},
                                       leading, found);
            // Copied at once, before other calls and before the interpreter lock is taken back, as
            // either may overwrite errno.
            read_errno = errno;
            // The files could be read but the estimate did not pass its own test. It is turned
            // into an outcome here, and since read is then no longer ok, the analysis is skipped.
            if (read.ok() && !found.ok()) read = untrusted_delay(reference, evaluated, found);
            // settings refers into given, so the analyzer, pump_files and the result all see the
            // estimated delay.
            settings.delay = found.lag;
        }
        // Made after the estimate because start takes the delay with the other settings.
        analyzer a;
        if (read.ok()) error = a.start(settings);
        if (read.ok() && error.ok()) {
            if (frames) a.set_frame_sink([&columns](const frame_values& f) { columns.add(f); });
            errno = 0;
            // Null pointers stand for a VAD or mask file that was not given. Since the members are
            // set by position, this order must follow pair_files.
            const pair_files files{reference,         evaluated,         vad_name ? &vad_file : nullptr,
                                   mask_name ? &mask_file : nullptr, leading.reference, leading.evaluated,
                                   settings.delay};
            read = pump_files(files, a, nullptr);
            read_errno = errno;
            // finish is called only when all reading succeeded. A read error therefore ends in an
            // exception, not in a result for part of the signals.
            if (read.ok()) error = a.finish(result);
        }
    }
    // Reading failures are handled before analysis errors: when read failed, finish was not called
    // and result holds nothing to return.
    switch (read.kind) {
    case failure::none:
        break;
    case failure::read_reference:
    case failure::read_evaluated:
    case failure::read_vad:
    case failure::read_mask:
        // A read failure without an errno is raised with EIO, so that the exception still carries
        // an error number.
        raise_file_error(read_errno != 0 ? read_errno : EIO, read);
    default:  // data missing where the command line stops, an untrusted estimate
        throw py::value_error(message_text(read));
    }
    // Handled apart from the other analysis errors because its message is made from the two files
    // and the delay used, not from the error alone. The files are still open here.
    if (error.status == analysis_status::delay_too_long)
        throw py::value_error(message_text(finish_failure(error, reference, evaluated, settings.delay)));
    if (!error.ok()) raise_analysis_error(error, given);
    py_result r = make_result(std::move(result), frames ? &columns : nullptr);
    // Replaces the value set by make_result: with align the delay fields are part of to_dict()
    // even when the estimate is 0.
    r.delay_option = settings.delay != 0 || !align.is_none();
    r.delay_estimated = !align.is_none();
    // Copied in each case; without align it has no meaning and is hidden by delay_estimated.
    r.delay_peak = found.peak;
    r.reference = py::str(reference_name);
    r.evaluated = py::str(evaluated_name);
    r.vad = name_or_none(vad_name);
    r.mask = name_or_none(mask_name);
    return r;
}

// ---------------------------------------------------------------- streaming

// The streaming analyzer for Python. Its methods run without the interpreter
// lock; the mutex keeps two threads from feeding one analyzer at once.
class py_analyzer {
public:
    // Starts the analyzer at once, so that bad settings raise at construction and the setup
    // properties can be read before the first feed. If it raises, no Python object comes into
    // being.
    py_analyzer(double fs, py::object frame_length, py::object fft_length, py::object band_set,
                py::object start_band, py::object stop_band, bool vad, bool mask, bool frames, bool extended_rates)
        : given_(make_settings({fs, frame_length, fft_length, band_set, start_band, stop_band}, vad, mask,
                               extended_rates)),
          settings_(given_.settings),
          frames_(frames)
    {
        const analysis_error error = analyzer_.start(settings_);
        if (!error.ok()) raise_analysis_error(error, given_);
        // The sink keeps this pointer, so the object must stay at its address. The mutex member
        // makes the class neither copyable nor movable, which guarantees that.
        if (frames_) analyzer_.set_frame_sink([this](const frame_values& f) { columns_.add(f); });
    }

    // The frame and window lengths in use are fixed by start in the constructor, so a caller can
    // read them to size the pieces or mask values it feeds.
    const analysis_setup& setup() const { return analyzer_.setup(); }

    // The two pieces may differ in length, and either may be empty. Conversion happens with the
    // interpreter lock held and before run, so a wrong array raises without having fed anything.
    void feed(py::handle reference, py::handle processed)
    {
        const sample_array ref = sample_argument(reference, "reference");
        const sample_array eval = sample_argument(processed, "processed");
        run([&] { analyzer_.feed(span_of(ref), span_of(eval)); });
    }
    void feed_vad(py::handle flags)
    {
        // use_vad does not change after construction, so it can be read without the mutex. The
        // test comes before the conversion, which makes this error win over one about the array.
        if (!settings_.use_vad) throw py::value_error("VAD flags fed to an Analyzer made without vad=True");
        const sample_array a = sample_argument(flags, "flags");
        run([&] { analyzer_.feed_vad(span_of(a)); });
    }
    void feed_mask(py::handle values)
    {
        if (!settings_.use_mask) throw py::value_error("mask values fed to an Analyzer made without mask=True");
        const sample_array a = sample_argument(values, "values");
        run([&] { analyzer_.feed_mask(span_of(a)); });
    }

    // Ends the pair and closes the object. The error is raised outside run, since raising needs no
    // mutex and building the Result needs the interpreter lock.
    py_result finish()
    {
        analysis_result result;
        analysis_error error;
        run([&] {
            // The flag below is set whether or not finish reports an error, so data cannot be
            // added after a failed finish to try again.
            error = analyzer_.finish(result);
            finished_ = true;
        });
        if (!error.ok()) raise_analysis_error(error, given_);
        // columns_ is read without the mutex here. That is possible because finished_ is already
        // set, and each later run throws before it reaches the analyzer or its sink.
        return make_result(std::move(result), frames_ ? &columns_ : nullptr);
    }

private:
    // The one way into analyzer_ after construction for feed, feed_vad, feed_mask and finish. work
    // runs without the interpreter lock and must not touch Python objects; the arrays it reads are
    // held by the calling method.
    template <typename F>
    void run(F&& work)
    {
        // The interpreter lock must be released before the mutex is waited for. A thread that
        // waited while holding it would block the one that owns the mutex and needs the
        // interpreter lock to return. On leaving, destruction in reverse order frees the mutex
        // first.
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> lock(mutex_);
        // Thrown without the interpreter lock: the exception reaches Python
        // once the lock is taken back.
        if (finished_) throw py::value_error("the Analyzer has finished; make a new one for another pair");
        work();
    }

    // Declared before settings_ and analyzer_, since members are initialised in this order and
    // both the reference and the start call rely on it.
    python_settings given_;
    // Refers into given_ of the same object, so the settings exist once and the reference lasts as
    // long as the object.
    const analysis_settings& settings_;
    bool frames_;
    // Read and written under mutex_ only, so a thread that was waiting while another called
    // finish() sees it set and is refused.
    bool finished_ = false;
    analyzer analyzer_;
    // Grows with the number of frames when frames=True and stays empty otherwise, because no sink
    // is set then.
    frame_columns columns_;
    std::mutex mutex_;
};

// ---------------------------------------------------------------- documentation

const char* const module_doc = R"(Frame-by-frame level, SNR, band energy ratios and log-spectral distance
of a processed signal against its reference, with exactly the numbers of the
bandlvl command line.

    import numpy as np, bandlvl
    r = bandlvl.measure(reference, processed, 16000)   # int16 arrays
    print(r.weighted_snr, r.lsd_bin_mean, r.lsd_band_mean)
    for b in r.bands:
        print(b.band, b.lower_hz, b.upper_hz, b.ratio_db)

measure() takes numpy arrays, measure_files() reads files as the command line
does, and Analyzer takes a pair in pieces. Settings and data that the command
line refuses raise ValueError with its message; files that cannot be read raise
OSError. Nothing is printed. The computation runs without the interpreter lock,
so threads measuring different pairs run in parallel.)";

// A macro rather than a constant, because it is placed between string literals that the compiler
// joins into one; a pointer variable could not be used that way. All three signatures share this
// text, so it must hold for each of them.
#define BANDLVL_SETTINGS_DOC                                                                  \
    "    fs            sampling frequency in Hz: 8000, 16000, 32000 or 48000 (rounded to\n"    \
    "                  single precision, as the command line reads -r)\n"                    \
    "    extended_rates  also accept fs 11025, 12000, 22050, 24000 and 44100 Hz, as the\n"   \
    "                  command line's --extended-rates (at 11025, 22050 and 44100 Hz the\n" \
    "                  window is at most 2048 samples)\n"                                  \
    "    frame_length  frame length in samples, 1..4096; None or 0: fs/50 (20 ms)\n"          \
    "    fft_length    analysis window length, 1..4096; None or 0: the frame length. It is\n" \
    "                  raised when too short for the lowest band (result.l_fft_raised).\n"    \
    "    band_set      band edge set 0..3: 0 critical bands, 1 4/8/16 kHz, 2 and 3 wide\n"   \
    "    start_band    first band of the band list and the log-spectral distance, 0..24\n"    \
    "    stop_band     last band of the log-spectral distance, 0..24\n"

// Shared by measure and measure_files. Analyzer takes neither argument, so its text leaves this
// part out.
#define BANDLVL_DELAY_DOC                                                                 \
    "    delay         samples the processed signal lags the reference (< 0: leads); the\n" \
    "                  reference's frames, VAD flags and mask stay as they are\n"            \
    "    threads       threads measuring the frames, 1..256, 0: one per processor; any\n"   \
    "                  number gives the same bits\n"

// The signature is written by hand because the generated ones are turned off in the module. Names
// and defaults must be kept in step with the py::arg list given to m.def.
const char* const measure_doc =
    "measure(reference, processed, fs, *, frame_length=None, fft_length=None, band_set=1,\n"
    "        start_band=0, stop_band=24, vad=None, mask=None, frames=False, delay=0,\n"
    "        threads=1, extended_rates=False) -> Result\n"
    "\n"
    "Measures a processed signal against its reference, as `bandlvl -i ... -o ... -r fs`\n"
    "does, and returns a Result with the values of both report layouts.\n"
    "\n"
    "    reference     the reference signal, a 1-D array of int16 samples\n"
    "    processed     the evaluated signal, the same; the run ends at the last whole\n"
    "                  frame that both signals hold\n" BANDLVL_SETTINGS_DOC
    "    vad           optional per-frame VAD flags (non-zero: active), one per frame;\n"
    "                  band ratios then use only the active frames\n"
    "    mask          optional mask values, frame_length per frame; a frame is measured\n"
    "                  only when its first value is 1\n"
    "    frames        also return the per-frame values (result.frames)\n" BANDLVL_DELAY_DOC
    "\n"
    "Samples, flags and mask values: int16 arrays are used as they are (copied only\n"
    "when strided or not in native byte order). Other integer arrays and sequences of\n"
    "integers are converted when every value lies within -32768..32767, and raise\n"
    "ValueError otherwise. Float, bool, complex and other arrays raise TypeError:\n"
    "scale and round float audio to int16 first.\n"
    "\n"
    "Raises ValueError for a setting out of range (the message names it as the\n"
    "command line does: Fs, l_frame, l_fft, band_set, start_band, stop_band, with\n"
    "the value and the range) and for data missing where the command line stops (a\n"
    "signal shorter than the look-ahead, too few VAD flags or mask values), with the\n"
    "command line's message; ValueError for an array that is not 1-D; TypeError for\n"
    "a wrong type. The arrays must not be changed by another thread while the call\n"
    "runs.\n"
    "\n"
    "Example:\n"
    "    r = bandlvl.measure(ref, out, 16000, band_set=0)\n"
    "    r.weighted_snr, [b.ratio_db for b in r.bands]\n";

// Also carries its own signature; align exists only here, since the estimate works on files.
const char* const measure_files_doc =
    "measure_files(reference_path, processed_path, fs, *, frame_length=None,\n"
    "              fft_length=None, band_set=1, start_band=0, stop_band=24, vad=None,\n"
    "              mask=None, frames=False, delay=0, threads=1, align=None,\n"
    "              extended_rates=False) -> Result\n"
    "\n"
    "Reads and measures a pair of files as the command line does.\n"
    "\n"
    "    reference_path, processed_path\n"
    "                  signal files (str, bytes or os.PathLike): headerless signed\n"
    "                  16-bit little-endian PCM, or a sound file (WAV, AIFF, FLAC, Ogg\n"
    "                  ...) with one channel at fs\n" BANDLVL_SETTINGS_DOC
    "    vad           optional path of a VAD file, one 16-bit flag per frame\n"
    "    mask          optional path of a mask file, 16-bit values, frame_length per\n"
    "                  frame\n"
    "    frames        also return the per-frame values (result.frames)\n" BANDLVL_DELAY_DOC
    "    align         estimate the delay within +-align ms (0 < align <= 5000), as the\n"
    "                  command line's --align does; not together with a delay\n"
    "\n"
    "Raises OSError (FileNotFoundError, PermissionError, IsADirectoryError, ...) for a\n"
    "file that cannot be opened, decoded or read, and ValueError for settings, for a\n"
    "sound file of another rate or channel count and for missing data, each with the\n"
    "command line's message: also for an estimate that cannot be trusted (give the\n"
    "delay instead) and for a delay longer than a signal. The result's reference,\n"
    "evaluated, vad and mask in to_dict() are the paths; delay_samples is the delay\n"
    "used and delay_peak the estimate's peak (align).\n";

// This text is attached to the class, so it documents the constructor's arguments. Here vad and
// mask are plain True or False announcements, not the data itself as in measure.
const char* const analyzer_doc =
    "Analyzer(fs, *, frame_length=None, fft_length=None, band_set=1, start_band=0,\n"
    "         stop_band=24, vad=False, mask=False, frames=False, extended_rates=False)\n"
    "\n"
    "Measures one pair of signals given in pieces of any size: feed() as often as\n"
    "needed, then finish(). The result is the one measure() gives for the whole\n"
    "signals, however they are cut.\n"
    "\n" BANDLVL_SETTINGS_DOC
    "    vad           True: a VAD flag will be fed for every frame (feed_vad)\n"
    "    mask          True: mask values will be fed, frame_length per frame (feed_mask)\n"
    "    frames        collect the per-frame values (result.frames)\n"
    "\n"
    "Feed both signals in similar amounts: samples of a signal that runs ahead of the\n"
    "other are held until the other catches up. Raises ValueError for settings the\n"
    "command line refuses, with its message. The methods run without the interpreter\n"
    "lock; one Analyzer serves one thread at a time (others wait).\n";

}  // namespace

}  // namespace bandlvl

// Runs once, on the first import. The name has to match that of the built extension file, because
// Python looks for an init function derived from it.
PYBIND11_MODULE(_bandlvl, m)
{
    using namespace bandlvl;
    // Applies for as long as this object lives, that is for all definitions below. Without it
    // pybind11 would put a generated signature in front of each docstring.
    py::options options;
    options.disable_function_signatures();

    m.doc() = module_doc;
    m.attr("__version__") = BANDLVL_VERSION;
    // Whether this build reads sound files (WAV, FLAC ...) or headerless PCM only.
    m.attr("_sound_files") = bool(BANDLVL_WITH_SNDFILE);

    // The fields are bound straight to the C++ struct and are read-only. Band, Frames and Result
    // have no constructor here, so Python code gets them from a measurement and cannot make its
    // own.
    py::class_<band_values>(m, "Band", "One line of the per-band report.")
        .def_readonly("band", &band_values::band, "band index")
        .def_readonly("lower_hz", &band_values::lower_hz, "lower band edge, Hz")
        .def_readonly("upper_hz", &band_values::upper_hz, "upper band edge, Hz")
        .def_readonly("ratio_db", &band_values::ratio_db, "energy ratio Out/In, dB")
        .def_readonly("ratio_percent", &band_values::ratio_percent, "energy ratio Out/In as a change in percent")
        .def_readonly("sum_ref", &band_values::sum_ref, "band energy sum of the reference")
        .def_readonly("sum_eval", &band_values::sum_eval, "band energy sum of the processed signal")
        .def("to_dict", &band_dict,
             "to_dict() -> dict\n\nThe band as the JSON line writes it: band, lower_hz, upper_hz,\n"
             "ratio_db, ratio_percent, sum_ref, sum_eval.")
        .def("__repr__", [](const band_values& b) {
            // 17 significant digits are enough to read a double back without change, so the text
            // does not hide small differences between two results.
            std::string text;
            append_format(text, "Band(band=%d, lower_hz=%.17g, upper_hz=%.17g, ratio_db=%.17g)", b.band,
                          b.lower_hz, b.upper_hz, b.ratio_db);
            return text;
        });

    // Must be registered for py::cast in make_result to turn a py_frames into a Python object;
    // without it that call fails when frames=True.
    py::class_<py_frames>(m, "Frames",
                          "Per-frame values, one element per frame that both signals delivered\n"
                          "(the columns of the command line's --frames file). The four measures\n"
                          "are NaN for frames the mask skipped. The arrays are read-only.")
        .def_readonly("frame", &py_frames::frame, "frame index (int64)")
        .def_readonly("start_s", &py_frames::start_s, "start time of the frame, s (float64)")
        .def_readonly("vad_flag", &py_frames::vad_flag, "VAD flag (int16; 1 without VAD)")
        .def_readonly("mask_flag", &py_frames::mask_flag, "first mask value (int16; 1 without mask)")
        .def_readonly("measured", &py_frames::measured, "the mask selected the frame (bool)")
        .def_readonly("frame_level", &py_frames::frame_level, "frame level, dB (float32)")
        .def_readonly("frame_snr", &py_frames::frame_snr, "frame SNR, dB (float32)")
        .def_readonly("frame_lsd_bin", &py_frames::frame_lsd_bin, "bin log-spectral distance, dB (float32)")
        .def_readonly("frame_lsd_band", &py_frames::frame_lsd_band, "band log-spectral distance, dB (float32)")
        .def("__len__", [](const py_frames& f) { return f.frame.size(); })
        .def("to_dict",
             [](const py_frames& f) {
                 // The dictionary is new on each call, but its values are the arrays of the Frames
                 // object itself, still read-only. It can be passed on to a table constructor
                 // without a copy being made here.
                 py::dict d;
                 d["frame"] = f.frame;
                 d["start_s"] = f.start_s;
                 d["vad_flag"] = f.vad_flag;
                 d["mask_flag"] = f.mask_flag;
                 d["measured"] = f.measured;
                 d["frame_level"] = f.frame_level;
                 d["frame_snr"] = f.frame_snr;
                 d["frame_lsd_bin"] = f.frame_lsd_bin;
                 d["frame_lsd_band"] = f.frame_lsd_band;
                 return d;
             },
             "to_dict() -> dict\n\nThe arrays under the --frames file's column names.");

    // Most properties are lambdas because the values lie inside the nested result, setup or
    // settings, and singles are widened to double on the way. bands returns a copy that becomes a
    // new list on each access, so changing that list leaves the Result as it was.
    py::class_<py_result>(m, "Result",
                          "The values of one measured pair: both report layouts, every band, the\n"
                          "counts and the analysis as used. Single-precision values are Python\n"
                          "floats holding the single value exactly.")
        .def_property_readonly("weighted_snr", [](const py_result& r) { return double(r.result.weighted_snr); },
                               "energy-weighted segmental SNR, dB (compact layout)")
        .def_property_readonly("lsd_bin_mean", [](const py_result& r) { return double(r.result.lsd_bin_mean); },
                               "bin-averaged log-spectral distance, dB")
        .def_property_readonly("lsd_band_mean", [](const py_result& r) { return double(r.result.lsd_band_mean); },
                               "band-averaged log-spectral distance, dB")
        .def_property_readonly("frames_read", [](const py_result& r) { return r.result.frames_read; },
                               "frames that both signals delivered")
        .def_property_readonly("frames_measured", [](const py_result& r) { return r.result.frames_measured; },
                               "frames the mask selected")
        .def_property_readonly("vad_active_frames", [](const py_result& r) { return r.result.vad_active_frames; },
                               "measured frames whose band energies were taken (VAD active)")
        .def_property_readonly("fs", [](const py_result& r) { return double(r.result.settings.Fs); },
                               "sampling frequency, Hz")
        .def_property_readonly("l_frame", [](const py_result& r) { return r.result.setup.l_frame; },
                               "frame length in use, samples")
        .def_property_readonly("l_fft", [](const py_result& r) { return r.result.setup.l_fft; },
                               "analysis window length in use, samples")
        .def_property_readonly("l_fft_raised", [](const py_result& r) { return r.result.setup.l_fft_raised; },
                               "the window was lengthened for the lowest band (the command line warns)")
        .def_property_readonly("n_fft", [](const py_result& r) { return r.result.setup.n_fft; },
                               "transform size")
        .def_property_readonly("bin_hz", [](const py_result& r) { return double(r.result.setup.bin_hz); },
                               "bin spacing, Hz")
        .def_property_readonly("band_set", [](const py_result& r) { return r.result.settings.band_set; },
                               "band edge set")
        .def_property_readonly("start_band", [](const py_result& r) { return r.result.settings.start_band; },
                               "first band")
        .def_property_readonly("stop_band", [](const py_result& r) { return r.result.settings.stop_band; },
                               "last band of the log-spectral distance")
        .def_property_readonly("bands", [](const py_result& r) { return r.result.bands; },
                               "the per-band report's lines, a list of Band")
        .def_readonly("frames", &py_result::frames, "per-frame values (Frames) when frames=True, else None")
        .def_property_readonly("delay_samples", [](const py_result& r) { return r.result.settings.delay; },
                               "samples the processed signal was taken to lag the reference (given or estimated)")
        .def_property_readonly("delay_peak",
                               [](const py_result& r) {
                                   // The two branches need a common type, hence py::object around
                                   // both the float and None.
                                   return r.delay_estimated ? py::object(py::float_(r.delay_peak))
                                                            : py::object(py::none());
                               },
                               "the estimate's normalised cross-correlation peak (align), else None")
        .def("to_dict", &result_dict,
             "to_dict() -> dict\n\n"
             "The values under the JSON line's field names: version, reference, evaluated,\n"
             "vad, mask (paths from measure_files, else None), Fs, l_frame, l_fft, n_fft,\n"
             "band_set, start_band, stop_band, frames_read, frames_measured,\n"
             "vad_active_frames, weighted_snr, lsd_bin_mean, lsd_band_mean and bands (a\n"
             "list of Band.to_dict()), with delay_samples, delay_estimated and delay_peak\n"
             "after stop_band when a delay was given (not 0) or estimated, as the command\n"
             "line's --delay and --align add them. The command line's results and compact_output fields\n"
             "describe its results file and are not here. A value that is not finite stays\n"
             "a float here, where the JSON line writes null.")
        .def("__repr__", [](const py_result& r) {
            // 9 significant digits are enough to tell any two singles apart. frames_read is cast
            // so that its type matches %lld whatever its width is.
            std::string text;
            append_format(text,
                          "Result(weighted_snr=%.9g, lsd_bin_mean=%.9g, lsd_band_mean=%.9g, frames_read=%lld, "
                          "bands=%zu)",
                          double(r.result.weighted_snr), double(r.result.lsd_bin_mean),
                          double(r.result.lsd_band_mean), static_cast<long long>(r.result.frames_read),
                          r.result.bands.size());
            return text;
        });

    // All arguments after fs must be named, so new ones can be added without breaking calls by
    // position. The integers have Python object parameters in C++, which lets integer_argument do
    // the conversion and word the errors.
    m.def("measure", &measure, measure_doc, py::arg("reference"), py::arg("processed"), py::arg("fs"),
          py::kw_only(), py::arg("frame_length") = py::none(), py::arg("fft_length") = py::none(),
          py::arg("band_set") = 1, py::arg("start_band") = 0, py::arg("stop_band") = 24,
          py::arg("vad") = py::none(), py::arg("mask") = py::none(), py::arg("frames") = false,
          py::arg("delay") = 0, py::arg("threads") = 1, py::arg("extended_rates") = false);
    // vad and mask are paths here, where measure takes arrays; the default None means absent in
    // both.
    m.def("measure_files", &measure_files, measure_files_doc, py::arg("reference_path"),
          py::arg("processed_path"), py::arg("fs"), py::kw_only(), py::arg("frame_length") = py::none(),
          py::arg("fft_length") = py::none(), py::arg("band_set") = 1, py::arg("start_band") = 0,
          py::arg("stop_band") = 24, py::arg("vad") = py::none(), py::arg("mask") = py::none(),
          py::arg("frames") = false, py::arg("delay") = 0, py::arg("threads") = 1, py::arg("align") = py::none(),
          py::arg("extended_rates") = false);

    // The types in py::init must follow the constructor's parameters exactly, in number and order,
    // and so must the py::arg list. The feeding methods may be mixed freely until finish() is
    // called.
    py::class_<py_analyzer>(m, "Analyzer", analyzer_doc)
        .def(py::init<double, py::object, py::object, py::object, py::object, py::object, bool, bool, bool, bool>(),
             py::arg("fs"), py::kw_only(), py::arg("frame_length") = py::none(),
             py::arg("fft_length") = py::none(), py::arg("band_set") = 1, py::arg("start_band") = 0,
             py::arg("stop_band") = 24, py::arg("vad") = false, py::arg("mask") = false,
             py::arg("frames") = false, py::arg("extended_rates") = false)
        .def_property_readonly("l_frame", [](const py_analyzer& a) { return a.setup().l_frame; },
                               "frame length in use, samples")
        .def_property_readonly("l_fft", [](const py_analyzer& a) { return a.setup().l_fft; },
                               "analysis window length in use, samples")
        .def_property_readonly("l_fft_raised", [](const py_analyzer& a) { return a.setup().l_fft_raised; },
                               "the window was lengthened for the lowest band")
        .def_property_readonly("n_fft", [](const py_analyzer& a) { return a.setup().n_fft; }, "transform size")
        .def("feed", &py_analyzer::feed,
             "feed(reference, processed) -> None\n\n"
             "Adds samples of both signals (1-D int16 arrays, any lengths, converted as\n"
             "measure() converts them); frames are measured as soon as they are whole.",
             py::arg("reference"), py::arg("processed"))
        .def("feed_vad", &py_analyzer::feed_vad,
             "feed_vad(flags) -> None\n\nAdds VAD flags, one per frame (vad=True only).", py::arg("flags"))
        .def("feed_mask", &py_analyzer::feed_mask,
             "feed_mask(values) -> None\n\nAdds mask values, frame_length per frame (mask=True only).",
             py::arg("values"))
        .def("finish", &py_analyzer::finish,
             "finish() -> Result\n\n"
             "Ends the pair and returns its Result. Raises ValueError, with the command\n"
             "line's message, when data is missing. The Analyzer takes nothing after it.");
}
