// The standard-error warnings about a run's signal files: lengths that differ,
// and a run in which no frame was measured.
#pragma once

#include <cstdint>
#include <string>

#include "app/input_file.h"

namespace bandlvl {

// One line when both files tell their length and the reference length and the
// evaluated length less the delay (samples the evaluated signal lags) differ
// by more than one frame of l_frame samples; empty otherwise.
std::string length_mismatch_warning(const input_file& reference, const input_file& evaluated, float Fs,
                                    int l_frame, std::int64_t delay);

// What a run read and measured, for the warning below.
struct measured_frames {
    int l_frame = 0;
    int look_ahead = 0;  // the samples read ahead before the first frame (analysis_setup)
    std::int64_t frames_read = 0;
    std::int64_t frames_measured = 0;
};

// One line naming both files and why no frame was measured: a signal too short
// for one frame (after the samples read ahead), or a mask that selected none;
// empty when a frame was measured.
std::string no_frame_warning(const input_file& reference, const input_file& evaluated,
                             const input_file* mask, const measured_frames& run);

}  // namespace bandlvl
