// One JSON Lines record per run: settings, counts, final values and bands.
#pragma once

#include <cstdint>
#include <string>

#include "dsp/band_sets.h"
#include "measures/run_sums.h"

namespace bandlvl {

struct run_summary {
    std::string version;
    std::string reference, evaluated, results;
    std::string vad, mask;  // empty when not given
    float Fs = 0.0f;
    std::int16_t l_frame = 0, l_fft = 0;
    int n_fft = 0;
    std::int32_t band_set = 0;
    std::int16_t start_band = 0, stop_band = 0;
    bool compact_output = false;
    long frames_read = 0, frames_measured = 0, vad_active_frames = 0;
};

// The record as one line ending in "\n". Singles are written with 9 and doubles
// with 17 significant digits, so that they read back to the same value; a value
// that is not finite is written as null.
std::string format_json_line(const run_summary& summary, const run_sums& sums,
                             const band_edge_set& band_edges);

}  // namespace bandlvl
