// measure_band_energies.
#include "measures/band_energies.h"

namespace bandlvl {

void measure_band_energies(const frame_spectra& spectra, const bin_cursor& cursor,
                           const band_edge_set& band_edges, std::int16_t l_fft,
                           std::int16_t start_band, band_sums& band_sum_ref,
                           band_sums& band_sum_eval)
{
    const double power_scale = 4.0 / (double(l_fft) * double(l_fft));
    // single(0.03) widened, not the double 0.03.
    const double band_power_floor = double(0.03f);
    const float* ref = spectra.ref;
    const float* eval = spectra.eval;

    bin_cursor walk = cursor;
    for (int b = start_band; b < n_band_edges; ++b) {
        double s_ref = 0.0;
        double s_eval = 0.0;
        int n = 0;
        walk_bins(walk, band_edges[static_cast<std::size_t>(b)], spectra.bin_hz,
                  [&](int re, int im) {
                      const double rr = ref[re];
                      const double ri = ref[im];
                      const double er = eval[re];
                      const double ei = eval[im];
                      s_ref = s_ref + power_scale * (rr * rr + ri * ri);
                      s_eval = s_eval + power_scale * (er * er + ei * ei);
                      ++n;
                  });
        if (n > 0) {
            double m = s_ref / double(n);
            if (m < band_power_floor) m = band_power_floor;
            band_sum_ref[static_cast<std::size_t>(b)] += m;
            m = s_eval / double(n);
            if (m < band_power_floor) m = band_power_floor;
            band_sum_eval[static_cast<std::size_t>(b)] += m;
        }
        if (!(walk.k < spectra.n_fft - walk.k)) break;
    }
}

}  // namespace bandlvl
