// Warnings about the signal files of a run.
#include "app/run_warnings.h"

#include <algorithm>
#include <cinttypes>

#include "report/text_format.h"

namespace bandlvl {

// Builds the one-line warnings about a run's two signals, one from the lengths the files tell and
// one from the counts of frames read and measured. Both return an empty string when there is
// nothing to warn about, and both pass file names through one_line so that a line feed in a name
// cannot split the warning. A negative sample_count stands for an unknown length, which is never
// compared or printed.
std::string length_mismatch_warning(const input_file& reference, const input_file& evaluated, float Fs,
                                    int l_frame, std::int64_t delay)
{
    const std::int64_t ref_len = reference.sample_count();
    const std::int64_t eval_len = evaluated.sample_count();
    std::string line;
    if (ref_len < 0 || eval_len < 0) return line;
    // The evaluated samples that face reference samples: a delay skips its
    // first delay samples, or puts -delay zeros before it.
    const std::int64_t aligned_len = eval_len - delay;
    // Exactly one frame of difference is still accepted. With l_frame 320, a reference of 16000
    // and a delay of 100, 16420 evaluated samples align to 16320 and pass, while 16421 give the
    // warning.
    if (std::max(ref_len, aligned_len) - std::min(ref_len, aligned_len) <= l_frame) return line;
    append_format(line, "bandlvl: warning: %s holds %" PRId64 " samples (%.3f s) and %s %" PRId64 " samples (%.3f s)",
                  one_line(reference.name()).c_str(), ref_len, double(ref_len) / double(Fs),
                  one_line(evaluated.name()).c_str(), eval_len, double(eval_len) / double(Fs));
    if (delay != 0) append_format(line, ", %" PRId64 " after the delay of %" PRId64 " samples", aligned_len, delay);
    line += ": they differ by more than one frame\n";
    return line;
}

std::string no_frame_warning(const input_file& reference, const input_file& evaluated,
                             const input_file* mask, const measured_frames& run)
{
    std::string line;
    if (run.frames_measured > 0) return line;
    append_format(line, "bandlvl: warning: no frame was measured in %s against %s: ", one_line(reference.name()).c_str(),
                  one_line(evaluated.name()).c_str());
    // Frames that were read rule out a signal that is too short, so with a mask given the mask is
    // the reason.
    if (run.frames_read > 0 && mask) {
        append_format(line,
                      "the mask file %s selects none of the %" PRId64
                      " frames read (a frame is measured when its first mask value is 1)\n",
                      one_line(mask->name()).c_str(), run.frames_read);
        return line;
    }
    const int look_ahead = run.look_ahead;
    const std::int64_t needed = std::int64_t(run.l_frame) + look_ahead;
    const input_file* shorter = nullptr;
    // Picks the shorter of the signals known to be too short. On equal lengths the reference is
    // named, as it comes first and the comparison is strict.
    for (const input_file* file : {&reference, &evaluated}) {
        if (file->sample_count() >= 0 && file->sample_count() < needed &&
            (!shorter || file->sample_count() < shorter->sample_count()))
            shorter = file;
    }
    if (shorter) {
        append_format(line, "%s holds %" PRId64 " samples, fewer than one frame of %d", one_line(shorter->name()).c_str(),
                      shorter->sample_count(), run.l_frame);
        if (look_ahead > 0) append_format(line, " after the %d samples read ahead", look_ahead);
        line += "\n";
    } else {
        // Reached when neither known length falls below the need, for example when both lengths
        // are unknown.
        append_format(line, "the signals ended before one whole frame of %d samples\n", run.l_frame);
    }
    return line;
}

}  // namespace bandlvl
