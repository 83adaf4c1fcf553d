// A pair of files measured: opened, checked, aligned, pumped into the analyzer
// and finished, every failure an outcome of the one vocabulary.
#include "files/measure_files.h"

#include <cerrno>
#include <string>

#include "analysis/settings.h"
#include "base/text_format.h"
#include "dsp/rates.h"
#include "files/file_pump.h"
#include "files/warnings.h"

namespace bandlvl {

namespace {

std::string describe_channels(int channels)
{
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// Without a given rate, the pair's rate is its sound files' common rate.
outcome rate_from_headers(const input_file& reference, const input_file& evaluated, bool extended_rates, float& Fs)
{
    // Takes the reference first, so when both files are unusable the failure names the reference.
    // The channel count and rate are looked at only once a header is known to exist.
    for (const input_file* file : {&reference, &evaluated}) {
        if (!file->is_sound()) return {failure::no_rate, file->name() + " has no header: give the rate with -r"};
        if (file->channels() != 1)
            return {failure::no_rate, file->name() + " holds " + describe_channels(file->channels()) + ", not 1"};
        if (!is_supported_rate(float(file->sample_rate()), extended_rates))
            return {failure::no_rate, file->name() + ": " + rate_refusal(float(file->sample_rate()), extended_rates,
                                                                         "--extended-rates")};
    }
    // Both rates are whole numbers from the headers and must match exactly: 44100 against 48000
    // ends here, as nothing in this sequence resamples.
    if (reference.sample_rate() != evaluated.sample_rate())
        return {failure::no_rate, reference.name() + " is at " + std::to_string(reference.sample_rate()) +
                                      " Hz but " + evaluated.name() + " at " +
                                      std::to_string(evaluated.sample_rate()) + " Hz"};
    // Set only after every check has passed, so a failure leaves the caller's Fs as it was.
    Fs = float(reference.sample_rate());
    return {};
}

outcome open_one(input_file& file, const std::string& path, bool sound_allowed, failure open_kind,
                 failure sound_kind)
{
    // An open can fail without the system setting errno, as for a sound file that cannot be
    // decoded; a value left by an earlier call could then pass for the cause.
    errno = 0;
    if (file.open(path, sound_allowed)) return {};
    return open_failure(file, open_kind, sound_kind);
}

}  // namespace

outcome open_files(const file_pair& pair, bool raw, pair_storage& files)
{
    // Each later open runs only while the outcome is still ok, so the first failure is the one
    // returned. Files opened before it stay open until their pair_storage goes.
    outcome opened = open_one(files.reference, pair.reference, !raw, failure::open_reference, failure::sound_reference);
    if (opened.ok())
        opened = open_one(files.evaluated, pair.processed, !raw, failure::open_evaluated, failure::sound_evaluated);
    // The VAD and mask files are read as headerless values whatever raw says, so one failure kind
    // serves for both arguments.
    if (opened.ok() && !pair.vad.empty())
        opened = open_one(files.vad, pair.vad, false, failure::open_vad, failure::open_vad);
    if (opened.ok() && !pair.mask.empty())
        opened = open_one(files.mask, pair.mask, false, failure::open_mask, failure::open_mask);
    return opened;
}

// settings is a copy: the rate, the delay and the two use flags are changed in it, and the caller
// finds the values used in result.analysis.settings.
outcome measure_open_pair(const open_pair& files, analysis_settings settings, const file_options& options,
                          analyzer& a, files_result& result, const measure_steps& steps)
{
    if (options.rate_given) {
        for (const outcome& format : {check_sound_format(files.reference, settings.Fs, failure::sound_reference),
                                      check_sound_format(files.evaluated, settings.Fs, failure::sound_evaluated)})
            if (!format.ok()) return format;
    } else if (outcome rate = rate_from_headers(files.reference, files.evaluated, settings.extended_rates, settings.Fs); !rate.ok()) {
        return rate;
    }
    settings.use_vad = files.vad != nullptr;
    settings.use_mask = files.mask != nullptr;

    // Cleared only after the format and rate checks, so a failure in those leaves the caller's
    // earlier result in place.
    result = {};
    result.delay = options.delay;
    result.samples_reference = files.reference.sample_count();
    result.samples_evaluated = files.evaluated.sample_count();
    // An empty text means there is nothing to warn of, which lets the calls below pass on a text
    // without testing it first.
    const auto warn = [&](warning_kind kind, std::string text) {
        if (text.empty()) return;
        result.warnings.push_back({kind, std::move(text)});
        if (steps.warned) steps.warned(result.warnings.back());
    };
    // Goes to the delay estimate and then, with the files, to the pump; without an estimate it
    // stays as constructed.
    leading_samples leading;
    if (options.delay == delay_found::estimated) {
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. 0 is refused, the limit itself accepted.
        if (!(options.align_max_ms > 0.0 && options.align_max_ms <= delay_max_ms_limit)) {
            std::string given;
            append_format(given, "%g", options.align_max_ms);
            return {failure::bad_align_range, given};
        }
        delay_estimate found;
        const outcome read = estimate_file_delay(files.reference, files.evaluated,
                                                 {settings.Fs, options.align_max_ms, delay_default_lead_s},
                                                 leading, found);
        if (!read.ok()) return read;
        // The files were read without error, but the estimate itself did not hold; measuring stops
        // rather than going on with a doubtful delay.
        if (!found.ok()) return untrusted_delay(files.reference, files.evaluated, found);
        settings.delay = found.lag;
        result.delay_peak = found.peak;
    }
    // Must follow the estimate and precede delay_known, which reads the delay from here.
    result.analysis.settings = settings;
    if (steps.delay_known)
        if (outcome added = steps.delay_known(result); !added.ok()) return added;

    for (const input_file* file : {&files.reference, &files.evaluated})
        warn(warning_kind::mp3_delay_unknown, mp3_delay_warning(*file));

    if (outcome started = outcome_of(a.start(settings)); !started.ok()) return started;
    const analysis_setup& setup = a.setup();
    // Waits for the start because the frame length comes from the analyzer's setup.
    warn(warning_kind::length_mismatch,
         length_mismatch_warning(files.reference, files.evaluated, settings.Fs, setup.l_frame, settings.delay));
    if (setup.l_fft_raised) warn(warning_kind::l_fft_raised, l_fft_raised_warning(setup.l_fft));
    if (steps.started)
        if (outcome added = steps.started(a.setup()); !added.ok()) return added;
    // Set before the pump delivers the first samples, so that the sink misses no frame.
    a.set_frame_sink(options.frame_sink);

    const pair_files reader{files, leading.reference, leading.evaluated, settings.delay};
    if (outcome read = pump_files(reader, a, options.progress); !read.ok()) return read;
    if (outcome finished = finish_failure(a.finish(result.analysis), files.reference, files.evaluated, settings.delay);
        !finished.ok())
        return finished;
    // The float facts cover only values read so far; before the pump has run they could not speak
    // for the whole file.
    for (const input_file* file : {&files.reference, &files.evaluated}) {
        warn(warning_kind::float_not_finite, float_not_finite_warning(*file));
        warn(warning_kind::float_below_step, float_below_step_warning(*file));
    }
    const analysis_result& analysis = result.analysis;
    // Needs the frame counts that finish delivers. A pair without a measured frame is still a
    // success, with a warning.
    warn(warning_kind::no_frame_measured,
         no_frame_warning(files.reference, files.evaluated, files.mask,
                          {analysis.setup.l_frame, analysis.setup.look_ahead, analysis.frames_read,
                           analysis.frames_measured}));
    return {};
}

files_error measure_files(const file_pair& pair, const analysis_settings& settings, const file_options& options,
                          files_result& result)
{
    analyzer a;
    return measure_files(pair, settings, options, a, result);
}

files_error measure_files(const file_pair& pair, const analysis_settings& settings, const file_options& options,
                          analyzer& a, files_result& result)
{
    // Owns the four files and closes them on every return; the open_pair below only refers to them
    // and must not outlive it.
    pair_storage storage;
    outcome failed = open_files(pair, options.raw, storage);
    if (failed.ok()) {
        // A null pointer, not a closed file, tells measure_open_pair that a file was not given: an
        // empty pair.vad gives nullptr and so use_vad false.
        const open_pair files{storage.reference, storage.evaluated, pair.vad.empty() ? nullptr : &storage.vad,
                              pair.mask.empty() ? nullptr : &storage.mask};
        failed = measure_open_pair(files, settings, options, a, result);
    }
    return error_of(failed);
}

}  // namespace bandlvl
