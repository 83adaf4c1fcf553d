// The frame loop: analysis buffers, reading, measuring, carrying.
#pragma once

#include <cstdint>

#include "app/console.h"
#include "app/failure.h"
#include "app/run_config.h"
#include "dsp/band_sets.h"
#include "measures/level_snr.h"
#include "measures/lsd.h"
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

// What happened to one frame that both signals delivered.
struct frame_record {
    long frame_index;
    std::int16_t vad_flag;
    std::int16_t mask_flag;
    bool measured;           // mask_flag was 1; the values below are set only then
    level_snr level;
    frame_lsd lsd;
};

// Receives every frame as the loop finishes it.
class frame_observer {
public:
    virtual ~frame_observer() = default;
    virtual void on_frame(const frame_record& frame) = 0;
};

struct frame_counts {
    long frames_read = 0;
    long frames_measured = 0;
    long vad_active_measured = 0;  // measured frames whose band energies were taken
};

// Runs set-up, pre-read and every frame until a signal file runs out, updating
// sums (whose band sums must be zero) and counts, and handing each frame to
// observer when there is one. config has passed start_up, and l_fft is final.
// Returns a failure for missing data or a read error.
outcome frame_loop(run_config& config, const band_edge_set& band_edges, run_sums& sums,
                   frame_counts& counts, frame_observer* observer, console& out);

}  // namespace bandlvl
