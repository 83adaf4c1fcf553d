// Band energies: the mean scaled power of each band of both spectra, added to the run sums.
#include "measures/band_energies.h"

#if BANDLVL_VECTOR_MATH
#include "dsp/double_lanes.h"
#endif

namespace bandlvl {

namespace {

struct band_totals {
    double ref;
    double eval;
};

// The sums s_ref and s_eval of one band, each bin adding power_scale times
// re^2 + im^2, in double.
struct literal_sums {
    double ref = 0.0;
    double eval = 0.0;

    static double power(const float* spectrum, int re, int im)
    {
        const double r = spectrum[re];
        const double i = spectrum[im];
        return r * r + i * i;
    }
    void add(double power_scale, const frame_spectra& spectra, int re, int im)
    {
        ref = ref + power_scale * power(spectra.ref, re, im);
        eval = eval + power_scale * power(spectra.eval, re, im);
    }
    band_totals values() const { return {ref, eval}; }
};

#if BANDLVL_VECTOR_MATH
// The same sums in the two lanes of one vector: the same double operations in
// the same order, one instruction for both spectra.
struct lane_sums {
    lanes sums = both(0.0);

    void add(double power_scale, const frame_spectra& spectra, int re, int im)
    {
        const lanes r{double(spectra.ref[re]), double(spectra.eval[re])};
        const lanes i{double(spectra.ref[im]), double(spectra.eval[im])};
        sums = sums + both(power_scale) * (r * r + i * i);
    }
    band_totals values() const { return {sums[0], sums[1]}; }
};
#endif

template <class Sums>
void walk_bands(const frame_spectra& spectra, const bin_cursor& start,
                const band_edge_set& band_edges, std::int16_t l_fft, std::int16_t start_band,
                band_sums& band_sum_ref, band_sums& band_sum_eval)
{
    const double power_scale = 4.0 / (double(l_fft) * double(l_fft));
    // single(0.03) widened, not the double 0.03.
    const double band_power_floor = double(0.03f);

    bin_cursor walk = start;
    for (int b = start_band; b < n_band_edges; ++b) {
        Sums sums;
        int n = 0;
        walk_bins(walk, band_edges[static_cast<std::size_t>(b)], spectra.bin_hz,
                  [&](int re, int im) {
                      sums.add(power_scale, spectra, re, im);
                      ++n;
                  });
        if (n > 0) {
            const auto [s_ref, s_eval] = sums.values();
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

}  // namespace

void measure_band_energies(const frame_spectra& spectra, const bin_cursor& start,
                           const band_edge_set& band_edges, std::int16_t l_fft,
                           std::int16_t start_band, band_sums& band_sum_ref,
                           band_sums& band_sum_eval, math_path path)
{
#if BANDLVL_VECTOR_MATH
    // The four-lane path has nothing wider here: a band is a short sum per spectrum.
    if (path != math_path::literal) {
        walk_bands<lane_sums>(spectra, start, band_edges, l_fft, start_band, band_sum_ref,
                              band_sum_eval);
        return;
    }
#else
    (void)path;
#endif
    walk_bands<literal_sums>(spectra, start, band_edges, l_fft, start_band, band_sum_ref,
                             band_sum_eval);
}

}  // namespace bandlvl
