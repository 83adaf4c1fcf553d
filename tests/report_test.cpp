// The final values of a run's sums and the results report in both layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/final_values.h"
#include "dsp/band_sets.h"
#include "measures/run_sums.h"
#include "report/report.h"

using namespace bandlvl;

namespace {

band_edge_set edges_of(int set, float Fs)
{
    std::int16_t l_fft = 4096;
    return select_band_set(set, Fs, l_fft).band_edges;
}

// The result that the analyzer gives for these sums.
analysis_result result_of(const run_sums& sums, const band_edge_set& edges, std::int16_t start_band)
{
    analysis_result result;
    fill_final_values(sums, edges, start_band, result);
    return result;
}

TEST(Report, FinalValuesAndBothLayouts)
{
    band_edge_set edges = edges_of(0, 8000);
    const std::vector<std::string> args{"bandlvl", "-i", "a", "-m"};
    run_sums sums;
    // No measured frame: 0 everywhere, no band line.
    EXPECT_EQ(format_report({true, false, args}, result_of(sums, edges, 0)), "  0.00,\t0.000000,\t0.000000\n");
    const std::string rule =
        "\n--------------------------------------------------------------------------------------------------------------\n\n";
    EXPECT_EQ(format_report({false, true, args}, result_of(sums, edges, 0)),
              "bandlvl -i a -m \nFor Only ACTIVE Frames\n" + rule);

    sums.band_sum_ref[0] = sums.band_sum_eval[0] = 0.5;  // equal sums: ratio 1
    sums.band_sum_ref[1] = 4.0;
    sums.band_sum_eval[1] = 1.0;
    EXPECT_EQ(format_report({false, false, args}, result_of(sums, edges, 0)),
              "bandlvl -i a -m \nFor all Frames\n"
              "Ener Ratio (Out/In) for critical band  0 (    0 Hz -   100 Hz) = +0.000043 dB (  +0.00%)\n"
              "Ener Ratio (Out/In) for critical band  1 (  100 Hz -   200 Hz) = -6.020426 dB ( -75.00%)\n" +
                  rule);

    // From a later start band, the list starts there, with its lower edge.
    run_sums later;
    later.band_sum_ref[5] = later.band_sum_eval[5] = 2.0;
    EXPECT_EQ(format_report({false, false, args}, result_of(later, edges, 5)),
              "bandlvl -i a -m \nFor all Frames\n"
              "Ener Ratio (Out/In) for critical band  5 (  510 Hz -   630 Hz) = +0.000043 dB (  +0.00%)\n" +
                  rule);
    EXPECT_EQ(format_report({false, false, args}, result_of(later, edges, 4)), "bandlvl -i a -m \nFor all Frames\n" + rule);

    // Half-amplitude frames: 6.0206 dB each, but the mean over 10 frames is
    // biased by the 0.01 start of the frame count.
    run_sums ten;
    for (int i = 0; i < 10; ++i) {
        ten.lsd_bin_sum = float(double(ten.lsd_bin_sum) + 6.0206);
        ten.measured_frames = float(double(ten.measured_frames) + 1.0);
    }
    EXPECT_NEAR(compute_final_values(ten).lsd_bin_mean, 6.0206 * 10 / 10.01, 1e-5);
}

}  // namespace
