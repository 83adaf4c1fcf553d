// The texts of a measurement's warnings (bandlvl/files.h's warning_kind): the
// command line prints them, the corpus table names their kinds. Each function
// gives the whole text, ending in a line feed, or an empty string when there
// is nothing to warn about.
#pragma once

#include <cstdint>
#include <string>

#include "bandlvl/files.h"
#include "files/input_file.h"

namespace bandlvl {

// length_mismatch: both files tell their length, and the reference length and
// the evaluated length less the delay (samples the evaluated signal lags)
// differ by more than one frame of l_frame samples.
std::string length_mismatch_warning(const input_file& reference, const input_file& evaluated, float Fs,
                                    int l_frame, std::int64_t delay);

// What a run read and measured, for the warning below.
struct measured_frames {
    int l_frame = 0;
    int look_ahead = 0;  // the samples read ahead before the first frame (analysis_setup)
    std::int64_t frames_read = 0;
    std::int64_t frames_measured = 0;
};

// no_frame_measured: one line naming both files and why no frame was measured:
// a signal too short for one frame (after the samples read ahead), or a mask
// that selected none.
std::string no_frame_warning(const input_file& reference, const input_file& evaluated,
                             const input_file* mask, const measured_frames& run);

// l_fft_raised: the window lengthened for the lowest band (always a text; the
// command line prints it on standard output, in its own layout).
std::string l_fft_raised_warning(int l_fft);

// mp3_delay_unknown: an MP3 file that tells no encoder delay (once open).
std::string mp3_delay_warning(const input_file& file);
// float_not_finite and float_below_step: a floating-point sound file whose
// values read so far hold NaN or infinity, or whose peak is not zero but below
// one 16-bit step, so that it reads as digital silence (or nearly).
std::string float_not_finite_warning(const input_file& file);
std::string float_below_step_warning(const input_file& file);

}  // namespace bandlvl
