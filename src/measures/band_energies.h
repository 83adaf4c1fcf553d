// Mean scaled band powers of both spectra, summed over the run.
#pragma once

#include <cstdint>

#include "dsp/band_sets.h"
#include "dsp/bin_walk.h"
#include "dsp/frame_analysis.h"
#include "dsp/math_path.h"

namespace bandlvl {

// Walks band by band from start (left as it is) and start_band (0 .. 24) and
// adds, for every band that receives bins, the mean of 4/(l_fft^2) * (re^2 + im^2)
// over its bins, raised to single(0.03), into band_sum_ref[b] and band_sum_eval[b].
// A band without bins adds nothing. The walk ends after the band in which the
// cursor reaches n_fft/2, and never goes past band 24. Every path gives the
// same bits (the four-lane one sums as the fast one); one that this build lacks
// falls back to the literal one.
void measure_band_energies(const frame_spectra& spectra, const bin_cursor& start,
                           const band_edge_set& band_edges, std::int16_t l_fft,
                           std::int16_t start_band, band_sums& band_sum_ref,
                           band_sums& band_sum_eval, math_path path = selected_math_path());

}  // namespace bandlvl
