// The measures of a batch of frames, on the calling thread.
#include "analysis/batch_measures.h"

#include <algorithm>

#include "measures/band_energies.h"
#include "measures/level_snr.h"
#include "measures/lsd.h"

namespace bandlvl {

namespace {

// Floats of a thread's window rows for a batch, with a row to align them.
std::size_t scratch_floats(std::size_t stride)
{
    // For a window of 500 samples the stride is 512, already whole rows of 16 floats, so this
    // gives 2 * 8 * 512 + 64 = 8256 floats.
    return std::size_t(2 * batch_frames) * row_length<float>(stride) + row_align;
}

}  // namespace

// Depends on stride, so it has to follow the set-up of the run's lengths.
void frame_measurer::set_up_scratch(batch_scratch& scratch) const
{
    scratch.windows.assign(scratch_floats(stride), 0.0f);
}

std::size_t frame_measurer::scratch_bytes() const
{
    return sizeof(batch_scratch) + scratch_floats(stride) * sizeof(float);
}

// Row `which` (0 reference, 1 evaluated) of frame j of a batch.
float* frame_measurer::row_of(float* rows, int j, int which) const
{
    // The rows alternate, reference then evaluated: with a stride of 512, the evaluated row of
    // frame 3 starts at float 7 * 512 = 3584.
    return rows + (std::size_t(2 * j) + std::size_t(which)) * row_length<float>(stride);
}

// Works in two passes: the first converts the windows and measures levels in groups, the second
// takes the spectra from the same rows. Each frame therefore keeps its own pair of rows
// throughout, and a count above batch_frames would run past the scratch.
void frame_measurer::measure_batch(measured_frame* const* frames, int count, batch_scratch& work,
                                   const std::function<void(int)>& measured) const
{
    const std::size_t window_len = std::size_t(std::max(l_frame, l_fft));
    float* const rows = aligned_start(work.windows);
    measured_frame* group[max_level_lanes]{};
    const float* ref_frames[max_level_lanes]{};
    const float* eval_frames[max_level_lanes]{};
    level_snr levels[max_level_lanes];
    int in_group = 0;
    const auto measure_group = [&] {
        frame_level_snrs(ref_frames, eval_frames, in_group, l_frame, levels);
        for (int j = 0; j < in_group; ++j) group[j]->measures.level = levels[j];
        in_group = 0;
    };
    for (int j = 0; j < count; ++j) {
        measured_frame& frame = *frames[j];
        if (!frame.record.measured) continue;
        float* const ref_row = row_of(rows, j, 0);
        float* const eval_row = row_of(rows, j, 1);
        // Unscaled: each float has the value of its sample.
        for (std::size_t k = 0; k < window_len; ++k) ref_row[k] = float(frame.ref[k]);
        for (std::size_t k = 0; k < window_len; ++k) eval_row[k] = float(frame.eval[k]);
        group[in_group] = &frame;
        // The level is taken over the frame alone: with l_frame 160 and l_fft 256 it starts 48
        // samples into the window.
        ref_frames[in_group] = ref_row + frame_start;
        eval_frames[in_group] = eval_row + frame_start;
        // A full group is measured at once, which empties it and keeps the next index inside the
        // arrays.
        if (++in_group == max_level_lanes) measure_group();
    }
    // Measures the frames left in a partly filled group; measure_spectra copies their levels into
    // the records, so this must precede the second pass.
    measure_group();

    for (int j = 0; j < count; ++j) {
        measured_frame& frame = *frames[j];
        if (frame.record.measured) measure_spectra(frame, row_of(rows, j, 0), row_of(rows, j, 1), work);
        // Called for skipped frames too, so every index is reported, in order; the frame is not
        // touched here afterwards.
        measured(j);
    }
}

void frame_measurer::measure_spectra(measured_frame& frame, const float* ref_window, const float* eval_window,
                                     batch_scratch& work) const
{
    frame_values& record = frame.record;
    frame_measures& m = frame.measures;
    // With l_frame 320 and l_fft 256, fft_start is 32, so the transform takes the middle of the
    // frame.
    compute_spectra(spectral, ref_window + fft_start, eval_window + fft_start, work.ref_spec, work.eval_spec);
    const frame_spectra spectra{work.ref_spec.data(), work.eval_spec.data(), spectral.size.n_fft,
                                spectral.size.bin_hz};
    // A copy, so that first_cursor, shared by the measuring threads, stays at the first bin for
    // each frame.
    bin_cursor cursor = first_cursor;
    // Without a voice flag the band arrays keep their earlier contents, so they count only when
    // band_energies_taken is true.
    m.band_energies_taken = record.vad_flag != 0;
    if (m.band_energies_taken) {
        m.band_ref.fill(0.0);
        m.band_eval.fill(0.0);
        measure_band_energies(spectra, cursor, band_edges, l_fft, start_band, m.band_ref, m.band_eval);
    }
    // Sums of this frame alone: 0 plus each distance is that distance.
    float lsd_bin = 0.0f;
    float lsd_band = 0.0f;
    m.lsd = measure_lsd(spectra, cursor, band_edges, start_band, stop_band, lsd_bin, lsd_band);
    record.frame_level = m.level.frame_level;
    record.frame_snr = m.level.frame_snr;
    record.frame_lsd_bin = m.lsd.frame_lsd_bin;
    record.frame_lsd_band = m.lsd.frame_lsd_band;
}

}  // namespace bandlvl
