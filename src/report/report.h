// The results report: final values and the text appended to the results file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "dsp/band_sets.h"
#include "measures/run_sums.h"

namespace bandlvl {

struct final_values {
    float weighted_snr;   // level_snr_sum / level_sum, dB
    float lsd_bin_mean;   // lsd_bin_sum / measured_frames, dB
    float lsd_band_mean;  // lsd_band_sum / measured_frames, dB
};

final_values compute_final_values(const run_sums& sums);

struct report_layout {
    bool compact_output = false;   // one line instead of the per-band layout
    bool vad_given = false;        // "Only ACTIVE" frames rather than "all"
    std::int16_t start_band = 0;   // first band of the band list, 0 .. 24
    std::span<const std::string> args;  // the command line, program name first
};

// One line of the band list.
struct band_line {
    int band;
    double lower_hz;       // 0 for band 0, else the edge below
    double upper_hz;
    double ratio_db;       // 10 log10(band_ratio + 1e-5)
    double ratio_percent;  // (band_ratio - 1) * 100
};

// The bands that the per-band layout lists, from start_band on for as long as
// band_sum_ref is not 0, at most to band 24: [first, end).
struct band_range {
    int first;
    int end;
};
band_range report_bands(const run_sums& sums, std::int16_t start_band);
band_line make_band_line(const run_sums& sums, const band_edge_set& band_edges, int band);

// The exact bytes of one report. The per-band layout lists the bands from
// start_band on for as long as band_sum_ref is not 0, at most to band 24.
std::string format_report(const report_layout& layout, const run_sums& sums,
                          const band_edge_set& band_edges);

}  // namespace bandlvl
