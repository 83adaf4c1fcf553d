// Final values and band lines of a run.
#include "analysis/final_values.h"

#include <cmath>

namespace bandlvl {

// Turns the sums of a run into its reported figures without changing them. fill_final_values
// drives the rest: it takes the three quotients, gets one unbroken stretch of bands from
// report_bands and builds a line for each. That stretch ends before the first zero reference sum,
// so no listed band divides by 0.
final_values compute_final_values(const run_sums& sums)
{
    return {float(double(sums.level_snr_sum) / double(sums.level_sum)),
            float(double(sums.lsd_bin_sum) / double(sums.measured_frames)),
            float(double(sums.lsd_band_sum) / double(sums.measured_frames))};
}

band_range report_bands(const run_sums& sums, std::int16_t start_band)
{
    const auto& ref = sums.band_sum_ref;
    band_range range{start_band, start_band};
    // A NaN sum does not stop the list: only an exact 0 does.
    if (ref[static_cast<std::size_t>(start_band)] == 0.0) return range;
    // The start band has passed the test above, so the search begins one past it: from 3, with a 0
    // at 7, the range is [3, 7), and later nonzero bands stay out.
    do {
        ++range.end;
    } while (range.end < n_band_edges && ref[static_cast<std::size_t>(range.end)] != 0.0);
    return range;
}

band_ratio band_ratio_of(double sum_ref, double sum_eval)
{
    const float ratio = float(sum_eval / sum_ref);
    // The 1e-5 keeps the logarithm finite: a ratio of 0 gives -50 dB and -100 percent.
    return {10.0 * std::log10(double(ratio) + 1e-5), (double(ratio) - 1.0) * 100.0};
}

band_values make_band_values(const run_sums& sums, const band_edge_set& band_edges, int band)
{
    const auto i = static_cast<std::size_t>(band);
    const band_ratio ratio = band_ratio_of(sums.band_sum_ref[i], sums.band_sum_eval[i]);
    // Band 0 is tested first because i is unsigned and i - 1 would wrap.
    return {band,
            band == 0 ? 0.0 : double(band_edges[i - 1]),
            double(band_edges[i]),
            ratio.ratio_db,
            ratio.ratio_percent,
            sums.band_sum_ref[i],
            sums.band_sum_eval[i]};
}

void fill_final_values(const run_sums& sums, const band_edge_set& band_edges, std::int16_t start_band,
                       analysis_result& result)
{
    const final_values values = compute_final_values(sums);
    result.weighted_snr = values.weighted_snr;
    result.lsd_bin_mean = values.lsd_bin_mean;
    result.lsd_band_mean = values.lsd_band_mean;
    // Lines left from an earlier fill would otherwise stay ahead of the new ones.
    result.bands.clear();
    const band_range bands = report_bands(sums, start_band);
    for (int l = bands.first; l < bands.end; ++l) result.bands.push_back(make_band_values(sums, band_edges, l));
}

}  // namespace bandlvl
