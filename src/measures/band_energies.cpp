// Band energies: the mean scaled power of each band of both spectra, added to the run sums.
#include "measures/band_energies.h"

#include <emmintrin.h>

namespace bandlvl {

namespace {

// Element k of both spectra, widened, in the lanes of one register.
inline __m128d both_at(const float* ref, const float* eval, int k)
{
    return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(ref + k), _mm_load_ss(eval + k)));
}

}  // namespace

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
        // s_ref and s_eval in the two lanes of one register: the same double
        // operations, one instruction for both spectra.
        __m128d sums = _mm_setzero_pd();
        int n = 0;
        walk_bins(walk, band_edges[static_cast<std::size_t>(b)], spectra.bin_hz,
                  [&](int re, int im) {
                      const __m128d r = both_at(ref, eval, re);
                      const __m128d i = both_at(ref, eval, im);
                      const __m128d power = _mm_add_pd(_mm_mul_pd(r, r), _mm_mul_pd(i, i));
                      sums = _mm_add_pd(sums, _mm_mul_pd(_mm_set1_pd(power_scale), power));
                      ++n;
                  });
        const double s_ref = _mm_cvtsd_f64(sums);
        const double s_eval = _mm_cvtsd_f64(_mm_unpackhi_pd(sums, sums));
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
