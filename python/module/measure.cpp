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

// Under the interpreter lock for a moment: a pending Ctrl-C (or whatever
// exception a signal handler raises) ends the call. The analysis writes
// nothing, so nothing is left half-done.
void check_signals()
{
    // The callers run with the interpreter lock released, and both the signal check and the making
    // of error_already_set need it.
    const py::gil_scoped_acquire locked;
    // Python runs signal handlers in the main thread only, so in a call made from another thread
    // this finds nothing to raise.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// The warnings of a measurement of arrays, with the library's rules and
// texts; the arrays are named as the arguments are.
std::vector<std::pair<std::string, std::string>> array_warnings(const array_facts& reference,
                                                                const array_facts& processed, bool use_mask,
                                                                const analysis_result& result)
{
    // The mask goes in by name alone, without a length or float facts of its own. A null pointer
    // tells the library's rules that no mask was used.
    const signal_facts mask{"mask", -1, {}, false};
    return python_warnings(measurement_warnings({"reference", reference.samples, reference.floats, false},
                                                {"processed", processed.samples, processed.floats, false},
                                                use_mask ? &mask : nullptr, result));
}

// Frames between two looks at the signals while files are read.
constexpr std::int64_t frames_between_checks = 64;

// A search range in ms (align=, max_ms=): a number, as --align takes it.
double range_argument(py::handle value, const char* name)
{
    // bool is a subclass of int and would pass as 1 or 0 ms, so it is refused first. Strings are
    // refused here because the conversion to float below would parse them: "20" would become 20.0.
    // Only the type is checked; the range is not.
    if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr())))
        throw py::type_error(std::string(name) + " must be a number of milliseconds, not " + type_name(value));
    // An int too large for a double raises OverflowError in this conversion.
    return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(value)));
}

// The estimate on two signals in memory, with the settings --align uses; a
// setting it refuses raises ValueError with its message after refused.
delay_estimate estimate_on_arrays(const sample_array& reference, const sample_array& processed, float Fs,
                                  double max_ms, const std::string& refused)
{
    delay_estimate found;
    {
        // The inner scope ends before the status is looked at, so the interpreter lock is held
        // again when an exception is made or the result goes back. The spans only view the arrays,
        // which the caller must keep alive meanwhile.
        py::gil_scoped_release unlocked;
        found = bandlvl::estimate_delay(span_of(reference), span_of(processed),
                                        {Fs, max_ms, delay_default_lead_s});
    }
    // Only a refused setting throws here. An estimate that failed for another reason is returned
    // with its status: measure turns it into an exception, estimate_delay hands it to Python.
    if (found.status == delay_status::bad_setting)
        throw py::value_error(refused + found.message);
    return found;
}

}  // namespace

py_result measure(py::handle reference, py::handle processed, double fs, py::object frame_length,
                  py::object fft_length, py::object band_set, py::object start_band,
                  py::object stop_band, py::object vad, py::object mask, bool frames, py::object delay,
                  py::object threads, py::object align, bool extended_rates)
{
    python_settings given =
        make_settings({fs, frame_length, fft_length, band_set, start_band, stop_band, delay, threads, extended_rates},
                      !vad.is_none(), !mask.is_none());
    // A reference, not a copy: the estimated lag written to it below is then also in given, which
    // the error texts are made from.
    analysis_settings& settings = given.settings;
    const double max_ms = align.is_none() ? 0.0 : range_argument(align, "align");
    // A delay of 0 counts as not given, so delay=0 together with align is accepted.
    if (!align.is_none() && settings.delay != 0) throw py::value_error("delay and align cannot both be given");
    // The arrays stay referenced, and so their data in place, while the
    // analysis runs without the interpreter lock.
    float_facts ref_floats, eval_floats;
    const sample_array ref = sample_argument(reference, "reference", sample_role::signal, &ref_floats);
    const sample_array eval = sample_argument(processed, "processed", sample_role::signal, &eval_floats);
    const std::optional<sample_array> vad_flags =
        vad.is_none() ? std::nullopt : std::optional(sample_argument(vad, "vad", sample_role::flags));
    const std::optional<sample_array> mask_values =
        mask.is_none() ? std::nullopt : std::optional(sample_argument(mask, "mask", sample_role::flags));

    std::optional<delay_estimate> found;
    // The estimate has to come before the analysis, which takes the lag as its delay setting from
    // the start.
    if (!align.is_none()) {
        // The settings first, as the command line checks them before it estimates.
        const analysis_error refused = check_settings(settings);
        if (!refused.ok()) raise_analysis_error(refused, given);
        found = estimate_on_arrays(ref, eval, settings.Fs, max_ms, "Error in align: ");
        if (!found->ok())
            throw py::value_error("Error estimating the delay of processed against reference: " + found->message +
                                  "; give the delay with delay=N");
        settings.delay = found->lag;
    }

    frame_columns columns;
    analysis_result result;
    analysis_error error;
    {
        // Nothing in this scope may touch a Python object. Errors are only stored in it and raised
        // after it, when the lock is held again.
        py::gil_scoped_release unlocked;
        analyzer a;
        error = a.start(settings);
        if (error.ok()) {
            if (frames) {
                const std::size_t l_frame = static_cast<std::size_t>(a.setup().l_frame);
                // Room for the whole frames of the shorter signal and one more: 16000 samples with
                // frames of 320 reserve 51. The frame length is read from the setup, so this has
                // to follow a successful start.
                columns.reserve(std::min(ref.size(), eval.size()) / l_frame + 1);
                // The sink holds a reference to columns, which is declared outside this scope and
                // so outlives the analyzer.
                a.set_frame_sink([&columns](const frame_values& f) { columns.add(f); });
            }
            // Absent flags or mask go in as empty spans. check_signals takes the interpreter lock
            // by itself, so it can be called from here; what it throws ends the analysis and
            // passes through the scope, which takes the lock back.
            feed_whole(a, span_of(ref), span_of(eval),
                       vad_flags ? span_of(*vad_flags) : std::span<const std::int16_t>(),
                       mask_values ? span_of(*mask_values) : std::span<const std::int16_t>(), check_signals);
            error = a.finish(result);
        }
    }
    if (!error.ok()) raise_analysis_error(error, given);
    // The result is moved from here, so the code below reads r.result instead.
    py_result r = make_result(std::move(result), frames ? &columns : nullptr);
    if (found) {
        r.delay_option = r.delay_estimated = true;
        r.delay_peak = found->peak;
    }
    r.warnings = array_warnings({ref.size(), ref_floats}, {eval.size(), eval_floats}, mask_values.has_value(),
                                r.result);
    r.samples_reference = std::int64_t(ref.size());
    r.samples_evaluated = std::int64_t(eval.size());
    // Comes last because a filter can turn a warning into an exception, and the caller then gets
    // that in place of the result.
    issue_warnings(r.warnings);
    return r;
}

py_delay estimate_delay(py::handle reference, py::handle processed, double fs, py::object max_ms)
{
    const double range = range_argument(max_ms, "max_ms");
    const sample_array ref = sample_argument(reference, "reference");
    const sample_array eval = sample_argument(processed, "processed");
    // The rate is rounded to single precision, the type the estimate takes. The empty prefix
    // leaves the message of a refused setting as the library words it.
    return {estimate_on_arrays(ref, eval, round_to_single(fs), range, "")};
}

py_result measure_files(py::handle reference_path, py::handle processed_path, py::object fs,
                        py::object frame_length, py::object fft_length, py::object band_set,
                        py::object start_band, py::object stop_band, py::object vad, py::object mask,
                        bool frames, py::object delay, py::object threads, py::object align,
                        bool extended_rates)
{
    // fs: a number, or None for the rate of the sound files' headers.
    const bool rate_given = !fs.is_none();
    // The same type rule as range_argument, with None allowed as well: bool and strings are
    // refused before the conversion could accept them.
    if (rate_given && (PyBool_Check(fs.ptr()) || !(PyFloat_Check(fs.ptr()) || PyIndex_Check(fs.ptr()))))
        throw py::type_error("fs must be a number of Hz or None, not " + type_name(fs));
    // With fs=None the settings still need a rate to be built and checked with, so 16000 goes in,
    // and options.rate_given says that the caller did not choose it.
    const double fs_value = rate_given ? py::cast<double>(py::float_(fs)) : 16000.0;
    python_settings given =
        make_settings({fs_value, frame_length, fft_length, band_set, start_band, stop_band, delay, threads,
                       extended_rates},
                      !vad.is_none(), !mask.is_none());
    const analysis_settings& settings = given.settings;
    // Checked before the paths are converted and measure_files is called, so a bad setting is
    // reported even when a file is missing too.
    const analysis_error settings_error = check_settings(settings);
    if (!settings_error.ok()) raise_analysis_error(settings_error, given);

    file_options options;
    options.rate_given = rate_given;
    // As in measure, a delay of 0 counts as none given. An align argument replaces this value
    // below.
    options.delay = settings.delay != 0 ? delay_found::given : delay_found::none;
    if (!align.is_none()) {
        // align: the search range in ms of the delay estimate, as --align takes it.
        options.align_max_ms = range_argument(align, "align");
        if (settings.delay != 0) throw py::value_error("delay and align cannot both be given");
        options.delay = delay_found::estimated;
    }

    const file_pair pair{path_argument(reference_path), path_argument(processed_path),
                         vad.is_none() ? std::string() : path_argument(vad),
                         mask.is_none() ? std::string() : path_argument(mask)};
    frame_columns columns;
    // Filled while the interpreter lock is released, which is fine since frame_columns::add is
    // handed plain frame values; columns outlives the call.
    if (frames) options.frame_sink = [&columns](const frame_values& f) { columns.add(f); };
    // Looks at the signals at frame indices 0, 64, 128 and so on, which spares the other frames
    // the cost of taking the interpreter lock.
    options.progress = [](std::int64_t frame_index) {
        if (frame_index % frames_between_checks == 0) check_signals();
    };
    files_result measured;
    files_error error;
    {
        py::gil_scoped_release unlocked;
        error = measure_files(pair, settings, options, measured);
    }
    if (!error.ok()) raise_files_error(error, pair);

    // Only the analysis part is moved out; the delay, the warnings and the sample counts are still
    // read from measured below.
    py_result r = make_result(std::move(measured.analysis), frames ? &columns : nullptr);
    // True for a delay that was given as well as for an estimated one; the next line tells the two
    // apart.
    r.delay_option = measured.delay != delay_found::none;
    r.delay_estimated = measured.delay == delay_found::estimated;
    r.delay_peak = measured.delay_peak;
    r.reference = py::str(pair.reference);
    r.evaluated = py::str(pair.processed);
    r.vad = vad.is_none() ? py::object(py::none()) : py::object(py::str(pair.vad));
    r.mask = mask.is_none() ? py::object(py::none()) : py::object(py::str(pair.mask));
    r.warnings = python_warnings(measured.warnings);
    r.samples_reference = measured.samples_reference;
    r.samples_evaluated = measured.samples_evaluated;
    issue_warnings(r.warnings);
    return r;
}

// settings_ refers into given_, so given_ must stay declared before it in the class: members are
// initialized in the order of declaration, not of this list.
py_analyzer::py_analyzer(double fs, py::object frame_length, py::object fft_length, py::object band_set,
                         py::object start_band, py::object stop_band, bool vad, bool mask, bool frames,
                         py::object delay, py::object threads, bool extended_rates)
    : given_(make_settings(
          {fs, frame_length, fft_length, band_set, start_band, stop_band, delay, threads, extended_rates}, vad, mask)),
      settings_(given_.settings),
      frames_(frames)
{
    // Starting here makes a bad setting fail in the constructor, so an Analyzer that Python holds
    // has been started and its setup can be read.
    const analysis_error error = analyzer_.start(settings_);
    if (!error.ok()) raise_analysis_error(error, given_);
    // The sink keeps this pointer, so the object must stay where it is. The mutex member sees to
    // that, as it makes the class neither copyable nor movable.
    if (frames_) analyzer_.set_frame_sink([this](const frame_values& f) { columns_.add(f); });
}

void py_analyzer::feed(py::handle reference, py::handle processed)
{
    // The arrays are converted before run, which releases the interpreter lock that the conversion
    // needs. The float facts go to members because the warnings are made only in finish.
    const sample_array ref = sample_argument(reference, "reference", sample_role::signal, &reference_.floats);
    const sample_array eval = sample_argument(processed, "processed", sample_role::signal, &processed_.floats);
    reference_.samples += ref.size();
    processed_.samples += eval.size();
    run([&] {
        // The analyzer applies the delay; in blocks, so that Ctrl-C stops a
        // long piece between two of them.
        std::span<const std::int16_t> r = span_of(ref), e = span_of(eval);
        // A block is 64 frames in samples: with frames of 320, 20480.
        const std::size_t block = std::size_t(frames_between_checks) * std::size_t(analyzer_.setup().l_frame);
        while (!r.empty() || !e.empty()) {
            check_signals();
            // The signals may differ in length; the one that runs out first adds empty pieces.
            // With blocks of 20480, pieces of 50000 and 30000 samples go in as 20480 and 20480,
            // 20480 and 9520, then 9040 and 0. Blocks fed before an interrupt stay fed.
            const std::size_t nr = std::min(block, r.size()), ne = std::min(block, e.size());
            analyzer_.feed(r.first(nr), e.first(ne));
            r = r.subspan(nr);
            e = e.subspan(ne);
        }
    });
}

void py_analyzer::feed_vad(py::handle flags)
{
    // Refused before the array is looked at. The settings do not change after construction, so
    // they can be read without the mutex.
    if (!settings_.use_vad) throw py::value_error("VAD flags fed to an Analyzer made without vad=True");
    const sample_array a = sample_argument(flags, "flags", sample_role::flags);
    // Goes in as one piece, without a look at the signals on the way.
    run([&] { analyzer_.feed_vad(span_of(a)); });
}
void py_analyzer::feed_mask(py::handle values)
{
    if (!settings_.use_mask) throw py::value_error("mask values fed to an Analyzer made without mask=True");
    const sample_array a = sample_argument(values, "values", sample_role::flags);
    run([&] { analyzer_.feed_mask(span_of(a)); });
}

py_result py_analyzer::finish()
{
    analysis_result result;
    analysis_error error;
    run([&] {
        error = analyzer_.finish(result);
        // Set whether or not the analysis reports an error, so a failed finish ends the Analyzer
        // too: run refuses every later feed or finish.
        finished_ = true;
    });
    // Raised after run has returned, when the interpreter lock is held again.
    if (!error.ok()) raise_analysis_error(error, given_);
    py_result r = make_result(std::move(result), frames_ ? &columns_ : nullptr);
    // Judged on the totals of all the pieces fed, not on the last one.
    r.warnings = array_warnings(reference_, processed_, settings_.use_mask, r.result);
    r.samples_reference = std::int64_t(reference_.samples);
    r.samples_evaluated = std::int64_t(processed_.samples);
    issue_warnings(r.warnings);
    return r;
}

// Defined below its uses, which works because all of them are in this source file; a use in
// another one would not link.
template <typename F>
void py_analyzer::run(F&& work)
{
    // The interpreter lock must go before the mutex is taken. A thread waiting for the mutex with
    // the interpreter lock held would block the mutex's owner as soon as that one calls
    // check_signals, and neither could go on. On the way out the order is reversed: the mutex is
    // freed first, then the lock is taken back.
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Thrown without the interpreter lock: the exception reaches Python
    // once the lock is taken back.
    if (finished_) throw py::value_error("the Analyzer has finished; make a new one for another pair");
    // Runs with the mutex held and without the interpreter lock, so the callables passed in may
    // use plain data and spans but no Python objects.
    work();
}

}  // namespace bandlvl::python
