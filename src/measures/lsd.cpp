// measure_lsd.
#include "measures/lsd.h"

#include <cmath>

namespace bandlvl {

namespace {

inline float plus_one(float count) { return float(double(count) + 1.0); }

inline float root_mean(float sum, float count)
{
    if (count == 0.0f) return 0.0f;
    return float(std::sqrt(double(sum) * 100.0 / double(count)));
}

}  // namespace

frame_lsd measure_lsd(const frame_spectra& spectra, bin_cursor& cursor,
                      const band_edge_set& band_edges, std::int16_t start_band,
                      std::int16_t stop_band, float& lsd_bin_sum, float& lsd_band_sum)
{
    float lsd_sq_sum = 0.0f;
    float lsd_bin_count = 0.0f;
    float band_mean_sum = 0.0f;
    float lsd_band_count = 0.0f;
    const int half = spectra.n_fft / 2;
    const float* ref = spectra.ref;
    const float* eval = spectra.eval;

    for (int band = start_band; cursor.k < half && band <= stop_band && band < n_band_edges;
         ++band) {
        float band_sq_sum = 0.0f;
        float band_bin_count = 0.0f;
        walk_bins(cursor, band_edges[static_cast<std::size_t>(band)], spectra.bin_hz,
                  [&](int re, int im) {
                      const double rr = ref[re];
                      const double ri = ref[im];
                      const double er = eval[re];
                      const double ei = eval[im];
                      const float lr = float(std::log10(rr * rr + ri * ri + 0.00001));
                      const float le = float(std::log10(er * er + ei * ei + 0.00001));
                      const float log_diff = float(double(lr) - double(le));
                      const float s = float(double(log_diff) * double(log_diff));
                      lsd_sq_sum = float(double(lsd_sq_sum) + double(s));
                      band_sq_sum = float(double(band_sq_sum) + double(s));
                      lsd_bin_count = plus_one(lsd_bin_count);
                      band_bin_count = plus_one(band_bin_count);
                  });
        const float band_mean =
            band_bin_count != 0.0f ? float(double(band_sq_sum) / double(band_bin_count)) : 0.0f;
        band_mean_sum = float(double(band_mean_sum) + double(band_mean));
        lsd_band_count = plus_one(lsd_band_count);
    }

    const frame_lsd lsd{root_mean(lsd_sq_sum, lsd_bin_count),
                        root_mean(band_mean_sum, lsd_band_count)};
    lsd_bin_sum = float(double(lsd_bin_sum) + double(lsd.frame_lsd_bin));
    lsd_band_sum = float(double(lsd_band_sum) + double(lsd.frame_lsd_band));
    return lsd;
}

}  // namespace bandlvl
