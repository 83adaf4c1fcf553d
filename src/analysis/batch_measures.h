// The measures of a batch of frames: the windows as floats, the level and SNR
// of several frames side by side, then each frame's spectra, band means and
// distances. Nothing here knows about threads: the ring decides who measures
// which batch and when its frames count as measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "bandlvl/analysis.h"
#include "dsp/band_sets.h"
#include "dsp/bin_walk.h"
#include "dsp/frame_analysis.h"
#include "measures/run_sums.h"

namespace bandlvl {

// Frames measured together: by a thread between two handovers, and by the
// level and SNR kernel side by side.
inline constexpr int batch_frames = 8;

// Window rows start on 64-byte boundaries.
inline constexpr std::size_t row_align = 64;

// n elements of T, rounded up to whole rows of row_align bytes.
template <class T>
std::size_t row_length(std::size_t n)
{
    constexpr std::size_t per_row = row_align / sizeof(T);
    return (n + per_row - 1) / per_row * per_row;
}

// The first element of v on a row_align boundary (v has a row to spare).
template <class T>
T* aligned_start(std::vector<T>& v)
{
    T* p = v.data();
    while (reinterpret_cast<std::uintptr_t>(p) % row_align != 0) ++p;
    return p;
}

// One frame to measure: its analysis windows as samples (the time-domain frame
// and the transform input lie inside them), its record, and once measured,
// what it adds to the run sums.
struct measured_frame {
    std::int16_t* ref = nullptr;
    std::int16_t* eval = nullptr;
    frame_values record;
    frame_measures measures;
};

// Where the framing puts the samples of a frame: its two analysis windows.
struct frame_windows {
    std::int16_t* ref = nullptr;
    std::int16_t* eval = nullptr;
};

// The work arrays of one measuring thread: the windows of a batch as floats
// (a reference and an evaluated row per frame) and the spectra.
struct batch_scratch {
    std::vector<float> windows;
    sample_block ref_spec{};
    sample_block eval_spec{};
};

// The fixed measures of a run, set up by start and read by every measuring
// thread.
struct frame_measurer {
    spectral_setup spectral{};
    band_edge_set band_edges{};
    bin_cursor first_cursor;  // the first bin of band start_band
    std::int16_t l_frame = 0;
    std::int16_t l_fft = 0;
    std::int16_t start_band = 0;
    std::int16_t stop_band = 24;
    int frame_start = 0;  // the frame within its analysis window
    int fft_start = 0;    // the transform input within its analysis window
    std::size_t stride = 0;  // samples per window row: the analysis window, rounded up to whole rows

    // Sets scratch up for a batch of this run's windows, zeroed.
    void set_up_scratch(batch_scratch& scratch) const;
    // The bytes of one thread's scratch, set up.
    std::size_t scratch_bytes() const;

    // Measures frames[0 .. count) (count <= batch_frames) into their records
    // and measures, skipping those whose record is not `measured`, and calls
    // measured(j) as soon as frame j is done.
    void measure_batch(measured_frame* const* frames, int count, batch_scratch& work,
                       const std::function<void(int)>& measured) const;

private:
    void measure_spectra(measured_frame& frame, const float* ref_window, const float* eval_window,
                         batch_scratch& work) const;
    float* row_of(float* rows, int j, int which) const;
};

}  // namespace bandlvl
