// The final values of a run and its band lines, from the run sums.
#pragma once

#include <cstdint>

#include "bandlvl/analysis.h"
#include "dsp/band_sets.h"
#include "measures/run_sums.h"

namespace bandlvl {

struct final_values {
    float weighted_snr;   // level_snr_sum / level_sum, dB
    float lsd_bin_mean;   // lsd_bin_sum / measured_frames, dB
    float lsd_band_mean;  // lsd_band_sum / measured_frames, dB
};

final_values compute_final_values(const run_sums& sums);

// The bands that the per-band layout lists, from start_band on for as long as
// band_sum_ref is not 0, at most to band 24: [first, end).
struct band_range {
    int first;
    int end;
};
band_range report_bands(const run_sums& sums, std::int16_t start_band);

// One line of the band list: 0 as the lower edge of band 0, else the edge below;
// the ratio of band_ratio_of; and both sums.
band_values make_band_values(const run_sums& sums, const band_edge_set& band_edges, int band);

// Fills the final values and the band lines of result from sums.
void fill_final_values(const run_sums& sums, const band_edge_set& band_edges, std::int16_t start_band,
                       analysis_result& result);

}  // namespace bandlvl
