// A corpus pair measured with the library's measure_files.
#include "corpus/measure_pair.h"

namespace bandlvl {

namespace {

// Measures one corpus pair and turns the result or the failure into a pair_outcome. measure_pair
// maps the corpus settings to those of measure_files, then hands the measurement to outcome_of,
// which moves its parts out and decides whether the pair is ok. Errors met earlier go through
// failed and carry only their text.
pair_outcome failed(std::string error)
{
    pair_outcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

}  // namespace

pair_outcome measure_pair(const corpus_pair& pair, const corpus_settings& settings, analyzer& a)
{
    if (!pair.error.empty()) return failed(pair.error);
    analysis_settings analysis = settings.analysis;
    if (settings.align == delay_found::given) analysis.delay = settings.delay;
    file_options options;
    options.rate_given = settings.rate_given;
    options.delay = settings.align;
    options.align_max_ms = settings.align_max_ms;
    files_result measured;
    const files_error error =
        measure_files({pair.reference, pair.processed, pair.vad, pair.mask}, analysis, options, a, measured);
    if (!error.ok()) return failed(error.message);
    return outcome_of(std::move(measured), settings.strict);
}

pair_outcome outcome_of(files_result&& measured, bool strict)
{
    pair_outcome outcome;
    outcome.result = std::move(measured.analysis);
    outcome.warnings = std::move(measured.warnings);
    outcome.samples_reference = measured.samples_reference;
    outcome.samples_evaluated = measured.samples_evaluated;
    outcome.delay_estimated = measured.delay == delay_found::estimated;
    outcome.delay_peak = measured.delay_peak;
    // Read from outcome.result because measured.analysis has been moved from. For example, 100
    // frames of 480 samples at 48000 Hz give 1 second, and pairs that fail below keep the figure.
    outcome.audio_seconds =
        double(outcome.result.frames_read) * double(outcome.result.setup.l_frame) / double(outcome.result.settings.Fs);
    if (outcome.result.frames_measured == 0) {
        outcome.error = "no frame measured (" + std::to_string(outcome.result.frames_read) + " frames read)";
        return outcome;
    }
    if (strict && !outcome.warnings.empty()) {
        outcome.error = "--strict:";
        // The first warning follows the colon and later ones a semicolon, as in "--strict: A; B".
        for (const file_warning& w : outcome.warnings)
            outcome.error += (outcome.error.back() == ':' ? " " : "; ") + warning_line(w);
        return outcome;
    }
    outcome.ok = true;
    return outcome;
}

}  // namespace bandlvl
