// The module's verbs over the library: arrays through the analyzer, files
// through measure_files, and the streaming Analyzer.
#include "measure.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "bandlvl/files.h"
#include "dsp/limits.h"
#include "errors.h"

namespace bandlvl::python {

namespace {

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
        const std::size_t skipped = static_cast<std::size_t>(std::min<std::int64_t>(delay, std::int64_t(evaluated.size())));
        a.feed({}, evaluated.first(skipped));
        evaluated = evaluated.subspan(skipped);
    }
    const std::size_t lead = delay < 0 ? static_cast<std::size_t>(-delay) : 0;
    const std::size_t step = static_cast<std::size_t>(l_frame);
    const auto piece = [](std::span<const std::int16_t> s, std::size_t at, std::size_t n) {
        if (at >= s.size()) return std::span<const std::int16_t>();
        return s.subspan(at, std::min(n, s.size() - at));
    };
    // Past the end of the shorter signal no frame is measured; the longer one
    // is fed on only as far as its look-ahead can reach, so that a look-ahead
    // that it lacks is still told from one that the shorter lacks.
    const std::size_t reach =
        std::min(reference.size(), evaluated.size() + std::min(lead, reference.size())) + std::size_t(max_samples);
    reference = reference.first(std::min(reference.size(), reach));
    evaluated = evaluated.first(std::min(evaluated.size(), reach > lead ? reach - lead : 0));
    const std::size_t longest = std::max(reference.size(), evaluated.size());
    for (std::size_t k = 0, at = 0; at < longest; ++k, at += step) {
        if (use_vad) a.feed_vad(piece(vad, k, 1));
        if (use_mask) a.feed_mask(piece(mask, at, step));
        a.feed(piece(reference, at, step), piece(evaluated, at, step));
    }
}

}  // namespace

py_result measure(py::handle reference, py::handle processed, double fs, py::object frame_length,
                  py::object fft_length, py::object band_set, py::object start_band,
                  py::object stop_band, py::object vad, py::object mask, bool frames, py::object delay,
                  py::object threads, bool extended_rates)
{
    const python_settings given =
        make_settings({fs, frame_length, fft_length, band_set, start_band, stop_band, delay, threads, extended_rates},
                      !vad.is_none(), !mask.is_none());
    const analysis_settings& settings = given.settings;
    // The arrays stay referenced, and so their data in place, while the
    // analysis runs without the interpreter lock.
    const sample_array ref = sample_argument(reference, "reference");
    const sample_array eval = sample_argument(processed, "processed");
    const std::optional<sample_array> vad_flags =
        vad.is_none() ? std::nullopt : std::optional(sample_argument(vad, "vad"));
    const std::optional<sample_array> mask_values =
        mask.is_none() ? std::nullopt : std::optional(sample_argument(mask, "mask"));

    frame_columns columns;
    analysis_result result;
    analysis_error error;
    {
        py::gil_scoped_release unlocked;
        analyzer a;
        error = a.start(settings);
        if (error.ok()) {
            if (frames) {
                const std::size_t l_frame = static_cast<std::size_t>(a.setup().l_frame);
                columns.reserve(std::min(ref.size(), eval.size()) / l_frame + 1);
                a.set_frame_sink([&columns](const frame_values& f) { columns.add(f); });
            }
            feed_signals(a, a.setup().l_frame, span_of(ref), span_of(eval),
                         vad_flags ? span_of(*vad_flags) : std::span<const std::int16_t>(),
                         mask_values ? span_of(*mask_values) : std::span<const std::int16_t>(),
                         settings.use_vad, settings.use_mask, settings.delay);
            error = a.finish(result);
        }
    }
    if (!error.ok()) raise_analysis_error(error, given);
    return make_result(std::move(result), frames ? &columns : nullptr);
}


py_result measure_files(py::handle reference_path, py::handle processed_path, py::object fs,
                        py::object frame_length, py::object fft_length, py::object band_set,
                        py::object start_band, py::object stop_band, py::object vad, py::object mask,
                        bool frames, py::object delay, py::object threads, py::object align,
                        bool extended_rates)
{
    // fs: a number, or None for the rate of the sound files' headers.
    const bool rate_given = !fs.is_none();
    if (rate_given && (PyBool_Check(fs.ptr()) || !(PyFloat_Check(fs.ptr()) || PyIndex_Check(fs.ptr()))))
        throw py::type_error("fs must be a number of Hz or None, not " + type_name(fs));
    const double fs_value = rate_given ? py::cast<double>(py::float_(fs)) : 16000.0;
    python_settings given =
        make_settings({fs_value, frame_length, fft_length, band_set, start_band, stop_band, delay, threads,
                       extended_rates},
                      !vad.is_none(), !mask.is_none());
    const analysis_settings& settings = given.settings;
    const analysis_error settings_error = check_settings(settings);
    if (!settings_error.ok()) raise_analysis_error(settings_error, given);

    file_options options;
    options.rate_given = rate_given;
    options.delay = settings.delay != 0 ? delay_found::given : delay_found::none;
    if (!align.is_none()) {
        // align: the search range in ms of the delay estimate, as --align takes it.
        if (PyBool_Check(align.ptr()) || !(PyFloat_Check(align.ptr()) || PyIndex_Check(align.ptr())))
            throw py::type_error("align must be a number of milliseconds, not " + type_name(align));
        if (settings.delay != 0) throw py::value_error("delay and align cannot both be given");
        options.delay = delay_found::estimated;
        options.align_max_ms = py::cast<double>(py::float_(align));
        if (!(options.align_max_ms > 0.0 && options.align_max_ms <= delay_max_ms_limit))
            throw py::value_error(
                "Error in --align: the search range must lie above 0 and at most 5000 ms, not " +
                std::string(py::str(align)) + " ms !!");
    }

    const file_pair pair{path_argument(reference_path), path_argument(processed_path),
                         vad.is_none() ? std::string() : path_argument(vad),
                         mask.is_none() ? std::string() : path_argument(mask)};
    frame_columns columns;
    if (frames) options.frame_sink = [&columns](const frame_values& f) { columns.add(f); };
    files_result measured;
    files_error error;
    {
        py::gil_scoped_release unlocked;
        error = measure_files(pair, settings, options, measured);
    }
    if (!error.ok()) raise_files_error(error);

    py_result r = make_result(std::move(measured.analysis), frames ? &columns : nullptr);
    r.delay_option = measured.delay != delay_found::none;
    r.delay_estimated = measured.delay == delay_found::estimated;
    r.delay_peak = measured.delay_peak;
    r.reference = py::str(pair.reference);
    r.evaluated = py::str(pair.processed);
    r.vad = vad.is_none() ? py::object(py::none()) : py::object(py::str(pair.vad));
    r.mask = mask.is_none() ? py::object(py::none()) : py::object(py::str(pair.mask));
    return r;
}

py_analyzer::py_analyzer(double fs, py::object frame_length, py::object fft_length, py::object band_set,
                         py::object start_band, py::object stop_band, bool vad, bool mask, bool frames,
                         py::object delay, py::object threads, bool extended_rates)
    : given_(make_settings(
          {fs, frame_length, fft_length, band_set, start_band, stop_band, delay, threads, extended_rates}, vad, mask)),
      settings_(given_.settings),
      frames_(frames)
{
    const analysis_error error = analyzer_.start(settings_);
    if (!error.ok()) raise_analysis_error(error, given_);
    evaluated_lead_ = std::max<std::int64_t>(settings_.delay, 0);
    reference_lead_ = std::max<std::int64_t>(-settings_.delay, 0);
    if (frames_) analyzer_.set_frame_sink([this](const frame_values& f) { columns_.add(f); });
}

void py_analyzer::feed(py::handle reference, py::handle processed)
{
    const sample_array ref = sample_argument(reference, "reference");
    const sample_array eval = sample_argument(processed, "processed");
    run([&] {
        std::span<const std::int16_t> r = span_of(ref), e = span_of(eval);
        // The delay's lead of one signal goes in alone, then both in lockstep.
        const auto lead = [](std::int64_t& left, std::span<const std::int16_t>& s) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(s.size())));
            left -= std::int64_t(n);
            const std::span<const std::int16_t> first = s.first(n);
            s = s.subspan(n);
            return first;
        };
        if (evaluated_lead_ > 0) analyzer_.feed_evaluated(lead(evaluated_lead_, e));
        if (reference_lead_ > 0) analyzer_.feed_reference(lead(reference_lead_, r));
        analyzer_.feed(r, e);
    });
}

void py_analyzer::feed_vad(py::handle flags)
{
    if (!settings_.use_vad) throw py::value_error("VAD flags fed to an Analyzer made without vad=True");
    const sample_array a = sample_argument(flags, "flags");
    run([&] { analyzer_.feed_vad(span_of(a)); });
}
void py_analyzer::feed_mask(py::handle values)
{
    if (!settings_.use_mask) throw py::value_error("mask values fed to an Analyzer made without mask=True");
    const sample_array a = sample_argument(values, "values");
    run([&] { analyzer_.feed_mask(span_of(a)); });
}

py_result py_analyzer::finish()
{
    analysis_result result;
    analysis_error error;
    run([&] {
        error = analyzer_.finish(result);
        finished_ = true;
    });
    if (!error.ok()) raise_analysis_error(error, given_);
    return make_result(std::move(result), frames_ ? &columns_ : nullptr);
}

template <typename F>
void py_analyzer::run(F&& work)
{
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Thrown without the interpreter lock: the exception reaches Python
    // once the lock is taken back.
    if (finished_) throw py::value_error("the Analyzer has finished; make a new one for another pair");
    work();
}

}  // namespace bandlvl::python
