// The bin cursor and the walk over the bins of one band.
#pragma once

#include <cstdint>

#include "dsp/band_sets.h"

namespace bandlvl {

// A place in the packed spectra: bin k at frequency f = k * bin_hz, its real part
// at index k and its imaginary part at index im = n_fft - k of both spectra.
// At k = n_fft/2 both indices name the same element.
struct bin_cursor {
    int k = 1;
    int im = 0;
    float f = 0.0f;
};

// Hands every bin from the cursor on whose frequency is <= edge to
// action(re_index, im_index) and leaves the cursor on the first bin above the
// edge. A bin on the edge belongs to the band that the edge closes.
template <class Action>
inline void walk_bins(bin_cursor& cursor, float edge, float bin_hz, Action&& action)
{
    while (cursor.f <= edge) {
        action(cursor.k, cursor.im);
        ++cursor.k;
        --cursor.im;
        // Exact: every multiple of bin_hz up to n_fft/2 + 1 is a single.
        cursor.f = float(double(cursor.f) + double(bin_hz));
    }
}

// The cursor on the first bin of band start_band: bin 1 for start_band <= 0 or
// when the edge below start_band is 0 (beyond the set). start_band <= 25.
inline bin_cursor start_bin_cursor(std::int16_t start_band, const band_edge_set& band_edges,
                                   int n_fft, float bin_hz)
{
    bin_cursor cursor{1, n_fft - 1, bin_hz};
    if (start_band > 0) {
        walk_bins(cursor, band_edges[static_cast<std::size_t>(start_band - 1)], bin_hz,
                  [](int, int) {});
    }
    return cursor;
}

}  // namespace bandlvl
