// Final values and report formatting.
#include "report/report.h"

#include <cmath>

#include "report/text_format.h"

namespace bandlvl {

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
    do {
        ++range.end;
    } while (range.end < n_band_edges && ref[static_cast<std::size_t>(range.end)] != 0.0);
    return range;
}

band_line make_band_line(const run_sums& sums, const band_edge_set& band_edges, int band)
{
    const auto i = static_cast<std::size_t>(band);
    const float band_ratio = float(sums.band_sum_eval[i] / sums.band_sum_ref[i]);
    return {band, band == 0 ? 0.0 : double(band_edges[i - 1]), double(band_edges[i]),
            10.0 * std::log10(double(band_ratio) + 1e-5), (double(band_ratio) - 1.0) * 100.0};
}

std::string format_report(const report_layout& layout, const run_sums& sums,
                          const band_edge_set& band_edges)
{
    std::string out;
    if (layout.compact_output) {
        const final_values values = compute_final_values(sums);
        append_format(out, "%6.2f,\t", double(values.weighted_snr));
        append_format(out, "%f,\t", double(values.lsd_bin_mean));
        append_format(out, "%f\n", double(values.lsd_band_mean));
        return out;
    }

    for (const std::string& arg : layout.args) {
        out += arg;
        out += ' ';
    }
    out += '\n';
    append_format(out, "For %s Frames\n", layout.vad_given ? "Only ACTIVE" : "all");

    const band_range bands = report_bands(sums, layout.start_band);
    for (int l = bands.first; l < bands.end; ++l) {
        const band_line line = make_band_line(sums, band_edges, l);
        append_format(out,
                      "Ener Ratio (Out/In) for critical band %2i (%5.0f Hz - %5.0f Hz) =%+10.6f dB "
                      "(%+7.2f%%)\n",
                      line.band, line.lower_hz, line.upper_hz, line.ratio_db, line.ratio_percent);
    }
    out += "\n--------------------------------------------------------------------------------------------------------------\n\n";
    return out;
}

}  // namespace bandlvl
