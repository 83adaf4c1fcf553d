// The four built-in band edge sets, and their check, clamp and window length for a run.
#include "dsp/band_sets.h"

#include "dsp/limits.h"

namespace bandlvl {

const std::array<band_edge_set, n_band_sets> band_sets = {{
    // Critical bands (Bark scale), with a 25th band up to 40 kHz.
    {100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000,
     2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 40000},
    {4000, 8000, 16000, 40000},
    {100, 4000, 7500, 9600, 12800, 16000, 40000},
    {100, 4000, 8000, 14000, 15000, 16000, 40000},
}};

band_set_choice select_band_set(std::int32_t band_set_index, float Fs, std::int16_t l_fft)
{
    return select_band_edges(band_sets[static_cast<std::size_t>(band_set_index)], Fs, l_fft);
}

band_set_choice select_band_edges(const band_edge_set& set, float Fs, std::int16_t l_fft)
{
    band_set_choice choice;
    choice.band_edges = set;
    choice.l_fft = l_fft;
    band_edge_set& edges = choice.band_edges;

    // The order is checked on the edges as stored; the clamp below makes the
    // edges above Fs/2 equal, which is accepted.
    for (int j = 0; j < n_band_edges && edges[j] != 0.0f; ++j) {
        if (j >= 1 && !(edges[j] > edges[j - 1])) {
            choice.status = band_set_status::bad_order;
            choice.order_prev = edges[j - 1];
            choice.order_next = edges[j];
            return choice;
        }
    }

    const double nyquist = double(Fs) * 0.5;
    int band_count = 0;
    for (; band_count < n_band_edges && edges[band_count] != 0.0f; ++band_count) {
        if (double(edges[band_count]) > nyquist) edges[band_count] = float(nyquist);
    }
    if (band_count == 0) {
        choice.status = band_set_status::no_bands;
        return choice;
    }

    // The spacing Fs/l_fft must be at most half the first edge, so that the
    // lowest band spans at least two bins.
    const double t = 2.0 * double(Fs) / double(l_fft);
    if (double(edges[0]) < t) {
        const double wanted = 2.0 * double(Fs) / double(edges[0]);
        // Capped so that the window always fits the analysis buffers.
        const std::int32_t length =
            wanted >= double(max_samples) ? max_samples : static_cast<std::int32_t>(wanted);
        choice.l_fft = static_cast<std::int16_t>(length);
        choice.l_fft_raised = true;
    }
    return choice;
}

}  // namespace bandlvl
