// The reader of a run: the signal, VAD and mask files pumped frame by frame into the analyzer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "bandlvl/analysis.h"
#include "bandlvl/delay.h"
#include "files/failure.h"
#include "files/input_file.h"

namespace bandlvl {

// The files of one pair, open; vad and mask may be null (not given).
struct open_pair {
    input_file& reference;
    input_file& evaluated;
    input_file* vad = nullptr;
    input_file* mask = nullptr;
};

// The files of one pair as the pump reads them.
struct pair_files : open_pair {
    // Samples already read from the start of each signal file (for the delay
    // estimate): they come before the rest of the file.
    std::span<const std::int16_t> reference_read{};
    std::span<const std::int16_t> evaluated_read{};
    // The analyzer's delay: the first |delay| samples of the signal it shortens
    // (the evaluated one for delay > 0, the reference for delay < 0) are fed
    // before anything else, so that the analyzer holds nothing back.
    std::int64_t delay = 0;
};

// The first samples of both signal files, read for the delay estimate; give
// them to pump_files (reference_read, evaluated_read), which feeds them first.
struct leading_samples {
    std::vector<std::int16_t> reference, evaluated;
};

// Estimates the delay of evaluated against reference into estimate (which may
// be untrusted) from the first settings.lead_s seconds of both files (less
// where a file ends). Two seekable files are read in pieces and then moved
// back to their starts, leading left empty; otherwise (a pipe) those seconds
// are read into leading, which the pump then feeds first. Returns
// read_reference or read_evaluated on a read error (or a failed move).
outcome estimate_file_delay(input_file& reference, input_file& evaluated, const delay_settings& settings,
                            leading_samples& leading, delay_estimate& estimate);

// An estimate that cannot be trusted, as the run's failure: the pair, what the
// estimate found and the way out (--delay).
outcome untrusted_delay(const input_file& reference, const input_file& evaluated, const delay_estimate& found);

// The analyzer's finish as the run's outcome; a delay longer than a signal also
// names the file it shortens.
outcome finish_failure(const analysis_error& finished, const input_file& reference, const input_file& evaluated,
                       std::int64_t delay);

// Called before each frame is fed, with its index from 0 (the command line's
// progress line).
using frame_progress = std::function<void(std::int64_t frame_index)>;

// Reads the files into a started analyzer in the command line's order: the
// look-ahead of the reference, then of the evaluated signal; then per frame the
// evaluated frame, the reference frame, progress (when set), the VAD flag and
// the mask frame. Stops without a
// failure when either signal file cannot deliver a whole frame, its look-ahead
// or the samples a delay shortens it by (finish then tells which, if any,
// matters); returns the missing_ kinds for a VAD flag or mask frame that runs
// short and the read_ kinds for a read error. The caller then finishes the
// analyzer.
outcome pump_files(const pair_files& files, analyzer& a, const frame_progress& progress = {});

// A signal file that could not be opened (open_kind, with errno, which the
// failed open has set, or EISDIR for a folder), or whose sound header the
// decoder refused (sound_kind: the name, not_readable_sound, the decoder's
// reason and ")"). Call it right after the open failed.
inline constexpr const char* not_readable_sound = " is not a readable sound file (";
outcome open_failure(const input_file& file, failure open_kind, failure sound_kind);

// A sound file must hold what the run measures: one channel at rate Fs. Returns
// kind (sound_reference or sound_evaluated) with the file's format when not.
outcome check_sound_format(const input_file& file, float Fs, failure kind);

}  // namespace bandlvl
