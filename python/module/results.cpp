// The module's results: the per-frame columns and the Result's dictionary.
#include "results.h"

#include <bit>

#include <pybind11/stl.h>

namespace bandlvl::python {

namespace {

// Making an array_t from a pointer without a base object copies the data, so the vector may go as
// soon as this returns. It needs v.data(), which std::vector<bool> lacks, so the measured column
// is filled another way.
template <typename T>
py::array to_numpy(const std::vector<T>& v)
{
    return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

}  // namespace

// Expects columns of equal length, as frame_columns::add leaves them, and takes n from the frame
// indices. The delay counts samples at Fs; a negative one puts the first evaluated start times
// below zero.
py_frames::py_frames(const frame_columns& c, std::int16_t l_frame, float Fs, std::int64_t delay)
{
    const std::size_t n = c.frame.size();
    // The start times as the frames CSV computes them: index times the frame
    // duration, and for the evaluated signal the delay's duration added.
    const double seconds_per_frame = double(l_frame) / double(Fs);
    // With l_frame 320, Fs 16000 and a delay of 80, a frame lasts 0.02 s and the delay 0.005 s, so
    // frame 3 starts at 0.06 s and, in the evaluated signal, at 0.065 s.
    const double delay_s = double(delay) / double(Fs);
    std::vector<double> start(n), evaluated_start(n);
    // std::vector<bool> packs its flags, so they are written one by one through a view. A mutable
    // view cannot be taken of a read-only array, so this has to come before the write flags are
    // cleared.
    py::array_t<bool> flags(static_cast<py::ssize_t>(n));
    auto f = flags.mutable_unchecked<1>();
    for (std::size_t i = 0; i < n; ++i) {
        start[i] = double(c.frame[i]) * seconds_per_frame;
        evaluated_start[i] = start[i] + delay_s;
        f(static_cast<py::ssize_t>(i)) = c.measured[i];
    }
    frame = to_numpy(c.frame);
    start_s = to_numpy(start);
    evaluated_start_s = to_numpy(evaluated_start);
    vad_flag = to_numpy(c.vad_flag);
    mask_flag = to_numpy(c.mask_flag);
    measured = flags;
    frame_level = to_numpy(c.frame_level);
    frame_snr = to_numpy(c.frame_snr);
    frame_lsd_bin = to_numpy(c.frame_lsd_bin);
    frame_lsd_band = to_numpy(c.frame_lsd_band);
    // Must stay last: a column assigned after this loop would be writable from Python.
    for (py::array* a : columns()) a->attr("setflags")(py::arg("write") = false);
}

// The pointers lead into this object and hold only while it stays in place. The order is the
// pickle layout: frames_from_state checks the count alone, so swapping two columns here would load
// older states into the wrong members without an error.
std::vector<py::array*> py_frames::columns()
{
    return {&frame, &start_s, &evaluated_start_s, &vad_flag, &mask_flag, &measured,
            &frame_level, &frame_snr, &frame_lsd_bin, &frame_lsd_band};
}

// The tuple refers to the same arrays as f; no data is copied.
py::tuple frames_state(py_frames& f)
{
    py::list state;
    for (py::array* a : f.columns()) state.append(*a);
    return py::tuple(state);
}

py_frames frames_from_state(const py::tuple& state)
{
    py_frames f;
    const std::vector<py::array*> columns = f.columns();
    if (state.size() != columns.size()) throw py::value_error("not the state of a bandlvl.Frames");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // A copy of its own, read-only as the arrays of a measurement are.
        *columns[i] = py::array::ensure(state[i]).attr("copy")();
        // copy() returns a writable array even from a read-only one, so the flag has to be cleared
        // again.
        columns[i]->attr("setflags")(py::arg("write") = false);
    }
    return f;
}

// Compares raw bytes, because frames that were not measured hold NaN, and a comparison by value
// would make such a Frames differ from itself. In return, 0.0 and -0.0 count as different.
bool same_frames(py_frames& a, py_frames& b)
{
    const std::vector<py::array*> x = a.columns(), y = b.columns();
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Equal bytes alone do not make equal columns: a float32 zero and an int32 zero are both
        // four zero bytes.
        if (!x[i]->dtype().equal(y[i]->dtype()) || x[i]->size() != y[i]->size()) return false;
        if (!x[i]->attr("tobytes")().equal(y[i]->attr("tobytes")())) return false;
    }
    return true;
}

const char* delay_status_name(delay_status status)
{
    switch (status) {
    case delay_status::ok: return "ok";
    case delay_status::bad_setting: return "bad_setting";
    case delay_status::silent_reference: return "silent_reference";
    case delay_status::silent_processed: return "silent_processed";
    case delay_status::weak_peak: return "weak_peak";
    case delay_status::ambiguous_peak: return "ambiguous_peak";
    case delay_status::peak_at_edge: return "peak_at_edge";
    case delay_status::unreadable_reference: return "unreadable_reference";
    case delay_status::unreadable_processed: return "unreadable_processed";
    }
    // Reached when status holds a value that no case names. The switch has no default, so a
    // compiler can warn when a new enumerator lacks its case.
    return "";
}

namespace {

// Doubles and singles as their bits, so that a pickle keeps every value (NaN
// payloads included) and equality compares bits.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
// The overload follows the field's type: 1.0f becomes the 32-bit integer 1065353216, a double a
// 64-bit one. A field that changes type needs the matching reader, single_of or double_of.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
double double_of(py::handle v) { return std::bit_cast<double>(v.cast<std::uint64_t>()); }
float single_of(py::handle v) { return std::bit_cast<float>(v.cast<std::uint32_t>()); }

// To be raised whenever an entry of result_state or band_state moves or changes meaning, since the
// readers go by position.
constexpr int state_version = 2;

}  // namespace

py::tuple band_state(const band_values& b)
{
    return py::make_tuple(b.band, bits(b.lower_hz), bits(b.upper_hz), bits(b.ratio_db), bits(b.ratio_percent),
                          bits(b.sum_ref), bits(b.sum_eval));
}

// Reads the entries in the order band_state writes them; the braces fill band_values by position,
// so its member order matters too.
band_values band_from_state(const py::tuple& t)
{
    if (t.size() != 7) throw py::value_error("not the state of a bandlvl.Band");
    return {t[0].cast<int>(), double_of(t[1]), double_of(t[2]), double_of(t[3]),
            double_of(t[4]), double_of(t[5]), double_of(t[6])};
}

bool same_band(const band_values& a, const band_values& b)
{
    return band_state(a).equal(band_state(b));
}

// The positions are shared knowledge: result_from_state reads by them, and same_result skips the
// frames by their index, 6. The frames go in as the object itself, not as their arrays.
py::tuple result_state(const py_result& r)
{
    const analysis_result& a = r.result;
    const analysis_settings& s = a.settings;
    const analysis_setup& u = a.setup;
    py::list bands;
    for (const band_values& b : a.bands) bands.append(band_state(b));
    return py::make_tuple(
        state_version,
        py::make_tuple(bits(s.Fs), s.l_frame, s.l_fft, s.band_set, s.start_band, s.stop_band, s.use_vad,
                       s.use_mask, s.threads, s.delay, s.extended_rates),
        py::make_tuple(u.l_frame, u.l_fft, u.l_fft_raised, u.n_fft, bits(u.bin_hz), u.look_ahead),
        py::make_tuple(a.frames_read, a.frames_measured, a.vad_active_frames, bits(a.weighted_snr),
                       bits(a.lsd_bin_mean), bits(a.lsd_band_mean)),
        py::tuple(bands), py::make_tuple(r.reference, r.evaluated, r.vad, r.mask), r.frames,
        py::make_tuple(r.delay_option, r.delay_estimated, bits(r.delay_peak)), py::cast(r.warnings),
        py::make_tuple(r.samples_reference, r.samples_evaluated));
}

py_result result_from_state(const py::tuple& t)
{
    // The size is tested first, so an empty tuple is refused before t[0] is read.
    if (t.size() != 10 || t[0].cast<int>() != state_version)
        throw py::value_error("not the state of a bandlvl.Result of this version");
    // A default py::object is a null handle, not None, and is_none() would be false for it; hence
    // the explicit None for the four names and the frames.
    py_result r{{}, py::none(), py::none(), py::none(), py::none(), py::none()};
    analysis_result& a = r.result;
    const auto s = t[1].cast<py::tuple>();
    a.settings.Fs = single_of(s[0]);
    a.settings.l_frame = s[1].cast<std::int16_t>();
    a.settings.l_fft = s[2].cast<std::int16_t>();
    a.settings.band_set = s[3].cast<std::int32_t>();
    a.settings.start_band = s[4].cast<std::int16_t>();
    a.settings.stop_band = s[5].cast<std::int16_t>();
    a.settings.use_vad = s[6].cast<bool>();
    a.settings.use_mask = s[7].cast<bool>();
    a.settings.threads = s[8].cast<int>();
    a.settings.delay = s[9].cast<std::int64_t>();
    a.settings.extended_rates = s[10].cast<bool>();
    const auto u = t[2].cast<py::tuple>();
    a.setup.l_frame = u[0].cast<std::int16_t>();
    a.setup.l_fft = u[1].cast<std::int16_t>();
    a.setup.l_fft_raised = u[2].cast<bool>();
    a.setup.n_fft = u[3].cast<int>();
    a.setup.bin_hz = single_of(u[4]);
    a.setup.look_ahead = u[5].cast<std::int16_t>();
    const auto v = t[3].cast<py::tuple>();
    a.frames_read = v[0].cast<std::int64_t>();
    a.frames_measured = v[1].cast<std::int64_t>();
    a.vad_active_frames = v[2].cast<std::int64_t>();
    a.weighted_snr = single_of(v[3]);
    a.lsd_bin_mean = single_of(v[4]);
    a.lsd_band_mean = single_of(v[5]);
    for (py::handle b : t[4].cast<py::tuple>()) a.bands.push_back(band_from_state(b.cast<py::tuple>()));
    const auto names = t[5].cast<py::tuple>();
    r.reference = names[0];
    r.evaluated = names[1];
    r.vad = names[2];
    r.mask = names[3];
    r.frames = t[6];
    const auto d = t[7].cast<py::tuple>();
    r.delay_option = d[0].cast<bool>();
    r.delay_estimated = d[1].cast<bool>();
    r.delay_peak = double_of(d[2]);
    r.warnings = t[8].cast<std::vector<std::pair<std::string, std::string>>>();
    const auto samples = t[9].cast<py::tuple>();
    r.samples_reference = samples[0].cast<std::int64_t>();
    r.samples_evaluated = samples[1].cast<std::int64_t>();
    return r;
}

bool same_result(const py_result& a, const py_result& b)
{
    // Everything but the frames compares as state; the frames by their arrays.
    py::tuple x = result_state(a), y = result_state(b);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The frames' position in result_state; it has to follow if an entry is put before it.
        if (i == 6) continue;
        if (!x[i].equal(y[i])) return false;
    }
    // Two Results without frames are equal here, and one with and one without are not. The casts
    // below need a Frames on both sides.
    if (a.frames.is_none() || b.frames.is_none()) return a.frames.is_none() && b.frames.is_none();
    return same_frames(a.frames.cast<py_frames&>(), b.frames.cast<py_frames&>());
}

// Only an absent name becomes None; an empty one stays a str. Both branches are wrapped as
// py::object to give the conditional a single type.
py::object name_or_none(const std::optional<std::string>& name)
{
    return name ? py::object(py::str(*name)) : py::object(py::none());
}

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

py::dict result_dict(const py_result& r)
{
    const analysis_result& a = r.result;
    py::dict d;
    d["version"] = BANDLVL_VERSION;
    d["reference"] = r.reference;
    d["evaluated"] = r.evaluated;
    d["vad"] = r.vad;
    d["mask"] = r.mask;
    d["Fs"] = double(a.settings.Fs);
    // Frame and transform lengths come from the setup: in the settings 0 asks for a default, and
    // start puts the length really used into the setup.
    d["l_frame"] = a.setup.l_frame;
    d["l_fft"] = a.setup.l_fft;
    d["n_fft"] = a.setup.n_fft;
    d["band_set"] = a.settings.band_set;
    d["start_band"] = a.settings.start_band;
    d["stop_band"] = a.settings.stop_band;
    // Without a delay option the three keys are absent rather than None, so readers have to test
    // for them.
    if (r.delay_option) {
        d["delay_samples"] = a.settings.delay;
        d["delay_estimated"] = r.delay_estimated;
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
    py::list warnings;
    for (const auto& [kind, text] : r.warnings) {
        py::dict w;
        w["kind"] = kind;
        w["text"] = text;
        warnings.append(w);
    }
    d["warnings"] = warnings;
    return d;
}

// Takes the result over by move and leaves the names at None, the warnings empty and the sample
// counts at -1 for the caller to fill.
py_result make_result(analysis_result&& result, const frame_columns* columns)
{
    py_result r{std::move(result), py::none(), py::none(), py::none(), py::none(), py::none()};
    // Read from r.result, as the parameter has been moved from. An estimated delay of 0 leaves
    // this false, so whoever records an estimate has to set it along with delay_estimated.
    r.delay_option = r.result.settings.delay != 0;
    // Null columns leave frames at None. The start times need the setup's l_frame, since the
    // settings' one may be 0.
    if (columns)
        r.frames = py::cast(py_frames(*columns, r.result.setup.l_frame, r.result.settings.Fs, r.result.settings.delay));
    return r;
}

}  // namespace bandlvl::python
