// The texts of the warnings about the files of a run.
#include "files/warnings.h"

#include <algorithm>
#include <cinttypes>

#include "base/text_format.h"

namespace bandlvl {

namespace {

// Indexed by the numeric value of warning_kind, so the order must follow that enumeration. A kind
// added without a token would leave a null pointer here, which the comparison in warning_kind_of
// cannot take.
constexpr const char* warning_tokens[warning_kind_count] = {
    "length_mismatch", "no_frame_measured", "l_fft_raised", "float_below_step", "float_not_finite",
    "mp3_delay_unknown",
};

}  // namespace

const char* warning_token(warning_kind kind) { return warning_tokens[static_cast<int>(kind)]; }

// The inverse of warning_token, by exact, case-sensitive comparison. On false, kind keeps the
// value the caller gave it.
bool warning_kind_of(std::string_view token, warning_kind& kind)
{
    for (int k = 0; k < warning_kind_count; ++k) {
        if (token == warning_tokens[k]) {
            kind = static_cast<warning_kind>(k);
            return true;
        }
    }
    return false;
}

namespace {

signal_facts facts_of(const input_file& file) { return {file.name(), file.sample_count(), file.floats()}; }

std::string length_mismatch_text(const signal_facts& reference, const signal_facts& evaluated, float Fs, int l_frame,
                                 std::int64_t delay)
{
    const std::int64_t ref_len = reference.samples;
    const std::int64_t eval_len = evaluated.samples;
    std::string line;
    // A negative count stands for a length that is not known: without both lengths there is
    // nothing to compare.
    if (ref_len < 0 || eval_len < 0) return line;
    // The evaluated samples that face reference samples: a delay skips its
    // first delay samples, or puts -delay zeros before it.
    const std::int64_t aligned_len = eval_len - delay;
    // Larger less smaller gives the distance whichever signal is longer. With 48000 reference
    // samples, 50000 evaluated, a delay of 1500 and frames of 1024, the aligned length is 48500
    // and the distance 500, so no warning. A distance of exactly one frame is still accepted.
    if (std::max(ref_len, aligned_len) - std::min(ref_len, aligned_len) <= l_frame) return line;
    append_format(line, "bandlvl: warning: %s holds %" PRId64 " samples (%.3f s) and %s %" PRId64 " samples (%.3f s)",
                  escape_controls(reference.name).c_str(), ref_len, double(ref_len) / double(Fs),
                  escape_controls(evaluated.name).c_str(), eval_len, double(eval_len) / double(Fs));
    if (delay != 0) append_format(line, ", %" PRId64 " after the delay of %" PRId64 " samples", aligned_len, delay);
    line += ": they differ by more than one frame\n";
    return line;
}

std::string no_frame_text(const signal_facts& reference, const signal_facts& evaluated, const signal_facts* mask,
                          const measured_frames& run)
{
    std::string line;
    if (run.frames_measured > 0) return line;
    append_format(line, "bandlvl: warning: no frame was measured in %s against %s: ", escape_controls(reference.name).c_str(),
                  escape_controls(evaluated.name).c_str());
    // The mask is tried first: once frames were read, the signals were long enough for one, so
    // their lengths cannot be the reason.
    if (run.frames_read > 0 && mask) {
        append_format(line,
                      "the mask%s%s selects none of the %" PRId64
                      " frames read (a frame is measured when its first mask value is 1)\n",
                      mask->file ? " file " : "", mask->file ? escape_controls(mask->name).c_str() : "",
                      run.frames_read);
        return line;
    }
    const int look_ahead = run.look_ahead;
    // Added in 64 bits, so that two large int values cannot overflow. A frame of 1024 after 512
    // samples read ahead needs 1536.
    const std::int64_t needed = std::int64_t(run.l_frame) + look_ahead;
    const signal_facts* shorter = nullptr;
    // Names the shorter of the signals that fall below needed: with 1536 needed, 900 reference and
    // 700 evaluated samples, the evaluated one. On a tie the reference stays, and unknown
    // (negative) lengths are passed over.
    for (const signal_facts* signal : {&reference, &evaluated}) {
        if (signal->samples >= 0 && signal->samples < needed && (!shorter || signal->samples < shorter->samples))
            shorter = signal;
    }
    if (shorter) {
        append_format(line, "%s holds %" PRId64 " samples, fewer than one frame of %d", escape_controls(shorter->name).c_str(),
                      shorter->samples, run.l_frame);
        if (look_ahead > 0) append_format(line, " after the %d samples read ahead", look_ahead);
        line += "\n";
    } else {
        // Reached when no known length explains the result, as when both signals have a length of
        // -1.
        append_format(line, "the signals ended before one whole frame of %d samples\n", run.l_frame);
    }
    return line;
}

// "bandlvl: warning: <name> <what>\n".
std::string warning_line(const std::string& name, const std::string& what)
{
    // Only the name is escaped; what goes in as it is, so callers must pass text free of control
    // characters.
    return "bandlvl: warning: " + escape_controls(name) + " " + what + "\n";
}

std::string float_not_finite_text(const signal_facts& signal)
{
    if (!signal.floats.not_finite) return {};
    return warning_line(signal.name, "holds values that are not numbers or infinite: they were read as 0 and as the "
                                     "largest 16-bit samples");
}

std::string float_below_step_text(const signal_facts& signal)
{
    const double peak = signal.floats.peak;
    // Written as a negated condition so that a NaN peak gives no warning. A peak of 0.00002 is
    // 0.655 of a step: it warns and adds the "+-1" clause, since above half a step a sample can
    // still round to 1. A peak of 0.00001, 0.328 of a step, warns without it. Exactly one step
    // does not warn.
    if (!(peak > 0.0 && peak * 32768.0 < 1.0)) return {};
    std::string what;
    append_format(what,
                  "%s whose peak %.3g is below one 16-bit step (1/32768): it reads as digital silence%s",
                  signal.file ? "is a floating-point file" : "holds floating-point samples", peak,
                  peak * 32768.0 > 0.5 ? " but for samples of +-1" : "");
    return warning_line(signal.name, what);
}

}  // namespace

std::string length_mismatch_warning(const input_file& reference, const input_file& evaluated, float Fs,
                                    int l_frame, std::int64_t delay)
{
    return length_mismatch_text(facts_of(reference), facts_of(evaluated), Fs, l_frame, delay);
}

std::string no_frame_warning(const input_file& reference, const input_file& evaluated,
                             const input_file* mask, const measured_frames& run)
{
    // A named local, because no_frame_text takes a pointer that must stay valid during the call; a
    // null mask is passed on as null.
    const signal_facts mask_facts = mask ? facts_of(*mask) : signal_facts{};
    return no_frame_text(facts_of(reference), facts_of(evaluated), mask ? &mask_facts : nullptr, run);
}

std::string l_fft_raised_warning(int l_fft)
{
    std::string text = "Warning!!: l_fft too short, (unsufficient frequency resolution)\n";
    append_format(text, "\t\tl_fft set to the length of %d samples\n\n", l_fft);
    return text;
}

std::string mp3_delay_warning(const input_file& file)
{
    if (!file.mp3_delay_unknown()) return {};
    return warning_line(file.name(), "is an MP3 file that tells no encoder delay (no LAME tag): its decoded samples "
                                     "may start that delay late (1105 samples for a LAME encoding); compare with "
                                     "--align, or with a file that keeps it");
}

std::string float_not_finite_warning(const input_file& file) { return float_not_finite_text(facts_of(file)); }

std::string float_below_step_warning(const input_file& file) { return float_below_step_text(facts_of(file)); }

// Works from signal_facts and the finished result instead of open files, through the same text
// functions as the input_file versions, so the wording cannot drift apart. It does not raise
// mp3_delay_unknown.
std::vector<file_warning> measurement_warnings(const signal_facts& reference, const signal_facts& evaluated,
                                               const signal_facts* mask, const analysis_result& result)
{
    // In measure_files' order.
    std::vector<file_warning> warnings;
    // An empty text is how the text functions say there is nothing to warn about, so it adds no
    // entry.
    const auto warn = [&warnings](warning_kind kind, std::string text) {
        if (!text.empty()) warnings.push_back({kind, std::move(text)});
    };
    const analysis_settings& settings = result.settings;
    const analysis_setup& setup = result.setup;
    warn(warning_kind::length_mismatch,
         length_mismatch_text(reference, evaluated, settings.Fs, setup.l_frame, settings.delay));
    // Needs its own condition, because this text is never empty and warn would always add it.
    if (setup.l_fft_raised) warn(warning_kind::l_fft_raised, l_fft_raised_warning(setup.l_fft));
    // Both signals can add the same kind, so a kind may occur twice in the list; only the name in
    // the text tells them apart.
    for (const signal_facts* signal : {&reference, &evaluated}) {
        warn(warning_kind::float_not_finite, float_not_finite_text(*signal));
        warn(warning_kind::float_below_step, float_below_step_text(*signal));
    }
    // The braces fill measured_frames by position. Swapping the two int values or the two frame
    // counts would still compile and give a wrong reason.
    warn(warning_kind::no_frame_measured,
         no_frame_text(reference, evaluated, mask,
                       {setup.l_frame, setup.look_ahead, result.frames_read, result.frames_measured}));
    return warnings;
}

}  // namespace bandlvl
