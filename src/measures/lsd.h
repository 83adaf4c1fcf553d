// Log-spectral distance between the two spectra of a frame.
#pragma once

#include <cstdint>

#include "dsp/band_sets.h"
#include "dsp/bin_walk.h"
#include "dsp/math_path.h"
#include "dsp/frame_analysis.h"

namespace bandlvl {

struct frame_lsd {
    float frame_lsd_bin;   // dB, RMS over the visited bins
    float frame_lsd_band;  // dB, root of the mean over the walked bands
};

// Walks the bands start_band .. stop_band (both 0 .. 24) from start (left as it
// is) and adds the frame's two distances to lsd_bin_sum and lsd_band_sum.
// The walk ends after the band in which the cursor reaches n_fft/2. A frame
// without visited bins (or without walked bands) contributes 0 to that sum.
// Every path gives the same bits; one that this build or processor lacks falls
// back to the next narrower.
frame_lsd measure_lsd(const frame_spectra& spectra, const bin_cursor& start,
                      const band_edge_set& band_edges, std::int16_t start_band,
                      std::int16_t stop_band, float& lsd_bin_sum, float& lsd_band_sum,
                      math_path path = selected_math_path());

// Adds a frame's two distances to lsd_bin_sum and lsd_band_sum, as measure_lsd does.
void add_frame_lsd(const frame_lsd& frame, float& lsd_bin_sum, float& lsd_band_sum);

}  // namespace bandlvl
