// The built-in band edge sets and the selection of the run's set.
#pragma once

#include <array>
#include <cstdint>

namespace bandlvl {

inline constexpr int n_band_edges = 25;
inline constexpr int n_band_sets = 4;
// Band sums carry two entries more than there are edges, so a scan for the first
// zero sum always finds one inside the array.
inline constexpr int n_band_sums = 27;

// Upper band edges in Hz, ascending; a set ends at its first 0 entry or after 25.
using band_edge_set = std::array<float, n_band_edges>;
using band_sums = std::array<double, n_band_sums>;

extern const std::array<band_edge_set, n_band_sets> band_sets;

enum class band_set_status { ok, bad_order, no_bands };

struct band_set_choice {
    band_set_status status = band_set_status::ok;
    band_edge_set band_edges{};
    // For bad_order: the offending pair of edges, as stored in the set.
    float order_prev = 0.0f;
    float order_next = 0.0f;
    // The window length to use: the one given, or raised (at most to 4096) when
    // the window was too short for the lowest band; l_fft_raised tells which.
    std::int16_t l_fft = 0;
    bool l_fft_raised = false;
};

// Picks set band_set_index (0..3, already checked by the caller) of band_sets and
// prepares it with select_band_edges.
band_set_choice select_band_set(std::int32_t band_set_index, float Fs, std::int16_t l_fft);

// Checks that the edges of set rise, clamps them to Fs/2 and chooses the window
// length: l_fft, or longer when that window cannot resolve the lowest band.
// Prints nothing: the caller reports a non-ok status or a raised l_fft.
band_set_choice select_band_edges(const band_edge_set& set, float Fs, std::int16_t l_fft);

}  // namespace bandlvl
