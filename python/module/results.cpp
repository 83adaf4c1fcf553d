// The module's results: the per-frame columns and the Result's dictionary.
#include "results.h"

namespace bandlvl::python {

namespace {

template <typename T>
py::array to_numpy(const std::vector<T>& v)
{
    return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

}  // namespace

py_frames::py_frames(const frame_columns& c, std::int16_t l_frame, float Fs)
{
    const std::size_t n = c.frame.size();
    // start_s as the frames CSV computes it: index times the frame duration.
    const double seconds_per_frame = double(l_frame) / double(Fs);
    std::vector<double> start(n);
    py::array_t<bool> flags(static_cast<py::ssize_t>(n));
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
    for (py::array* a : {&frame, &start_s, &vad_flag, &mask_flag, &measured, &frame_level, &frame_snr,
                         &frame_lsd_bin, &frame_lsd_band})
        a->attr("setflags")(py::arg("write") = false);
}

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
    d["l_frame"] = a.setup.l_frame;
    d["l_fft"] = a.setup.l_fft;
    d["n_fft"] = a.setup.n_fft;
    d["band_set"] = a.settings.band_set;
    d["start_band"] = a.settings.start_band;
    d["stop_band"] = a.settings.stop_band;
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
    return d;
}

py_result make_result(analysis_result&& result, const frame_columns* columns)
{
    py_result r{std::move(result), py::none(), py::none(), py::none(), py::none(), py::none()};
    r.delay_option = r.result.settings.delay != 0;
    if (columns)
        r.frames = py::cast(py_frames(*columns, r.result.setup.l_frame, r.result.settings.Fs));
    return r;
}

}  // namespace bandlvl::python
