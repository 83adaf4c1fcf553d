// The run-long accumulators that the measures update and the report reads.
#pragma once

#include "dsp/band_sets.h"

namespace bandlvl {

struct run_sums {
    // Both start at single(0.01), so the report's quotients never divide by 0.
    float level_sum = 0.01f;
    float level_snr_sum = 0.0f;
    band_sums band_sum_ref{};
    band_sums band_sum_eval{};
    float lsd_bin_sum = 0.0f;
    float lsd_band_sum = 0.0f;
    float measured_frames = 0.01f;
};

}  // namespace bandlvl
