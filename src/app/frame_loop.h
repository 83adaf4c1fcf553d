// The frame loop: analysis buffers, reading, measuring, carrying.
#pragma once

#include <cstdint>

#include "app/console.h"
#include "app/failure.h"
#include "app/run_config.h"
#include "dsp/band_sets.h"
#include "measures/run_sums.h"

namespace bandlvl {

// Where frames and transform inputs lie in the analysis buffers.
struct buffer_geometry {
    std::int16_t analysis_len;  // max(l_frame, l_fft)
    std::int16_t frame_offset;  // (l_fft - l_frame) / 2, toward zero
    int n_carry;                // samples carried to the next frame
    int frame_start;            // start of the time-domain frame
    int fft_start;              // start of the transform input
    std::int16_t pre_read_len;  // samples read ahead before the first frame
};

buffer_geometry make_buffer_geometry(std::int16_t l_frame, std::int16_t l_fft);

// Runs set-up, pre-read and every frame until a signal file runs out, updating
// sums (whose band sums must be zero). config has passed start_up, and l_fft is
// final. Returns a failure for missing data or a read error.
outcome frame_loop(run_config& config, const band_edge_set& band_edges, run_sums& sums,
                   console& out);

}  // namespace bandlvl
