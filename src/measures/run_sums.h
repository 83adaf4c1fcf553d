// The run-long accumulators that the measures update and the report reads.
#pragma once

#include "dsp/band_sets.h"
#include "measures/level_snr.h"
#include "measures/lsd.h"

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

// What one measured frame adds to the run sums, measured on its own: the band
// means are those that measure_band_energies adds to band sums that are all 0,
// so a band with bins holds its mean (at least the floor single(0.03)) and a
// band without bins holds 0.
struct frame_measures {
    level_snr level{};
    bool band_energies_taken = false;  // the frame is VAD-active
    band_sums band_ref{};
    band_sums band_eval{};
    frame_lsd lsd{};
};

// Adds a measured frame to the sums with the additions, and in the order, of
// measuring it in place: level and SNR, the means of the bands with bins,
// distances, then 1 to measured_frames. Frames added in frame order give the
// same bits as frames measured one after the other.
inline void add_frame(run_sums& sums, const frame_measures& frame)
{
    add_level_snr(frame.level, sums.level_sum, sums.level_snr_sum);
    if (frame.band_energies_taken) {
        for (std::size_t b = 0; b < frame.band_ref.size(); ++b) {
            if (frame.band_ref[b] == 0.0) continue;
            sums.band_sum_ref[b] += frame.band_ref[b];
            sums.band_sum_eval[b] += frame.band_eval[b];
        }
    }
    add_frame_lsd(frame.lsd, sums.lsd_bin_sum, sums.lsd_band_sum);
    sums.measured_frames = float(double(sums.measured_frames) + 1.0);
}

}  // namespace bandlvl
