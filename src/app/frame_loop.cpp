// Frame loop and analysis buffers.
#include "app/frame_loop.h"

#include <algorithm>
#include <array>
#include <memory>

#include "dsp/bin_walk.h"
#include "dsp/limits.h"
#include "dsp/frame_analysis.h"
#include "measures/band_energies.h"
#include "measures/level_snr.h"
#include "measures/lsd.h"

namespace bandlvl {

namespace {

using pcm_block = std::array<std::int16_t, max_samples>;

struct analysis_buffers {
    sample_block ref_buf{};
    sample_block eval_buf{};
    sample_block ref_spec{};
    sample_block eval_spec{};
    pcm_block ref_pcm{};
    pcm_block eval_pcm{};
    spectral_setup setup;
};

void pcm_to_float(const std::int16_t* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i) dst[i] = float(src[i]);
}

// Element by element in ascending order: a correct move when dst lies below src.
void copy_floats(const float* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

outcome read_failure(read_status status, failure short_kind, failure error_kind,
                     const input_file& file)
{
    return {status == read_status::error ? error_kind : short_kind, file.name()};
}

// " Frame:%6ld\r" without printf, as it is written for every frame.
void print_progress(console& out, long frame_index)
{
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    *--p = '\r';
    long long value = frame_index;
    const bool negative = value < 0;
    if (negative) value = -value;
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) *--p = '-';
    while (end - p < 7) *--p = ' ';
    const char prefix[] = " Frame:";
    p -= sizeof prefix - 1;
    std::copy(prefix, prefix + sizeof prefix - 1, p);
    out.info(std::string_view(p, static_cast<std::size_t>(end - p)));
}

}  // namespace

buffer_geometry make_buffer_geometry(std::int16_t l_frame, std::int16_t l_fft)
{
    buffer_geometry g{};
    g.analysis_len = std::max(l_frame, l_fft);
    g.frame_offset = static_cast<std::int16_t>((l_fft - l_frame) / 2);
    g.n_carry = g.analysis_len - l_frame;
    g.frame_start = std::max<int>(g.frame_offset, 0);
    g.fft_start = std::max<int>(-g.frame_offset, 0);
    g.pre_read_len = static_cast<std::int16_t>(g.n_carry - g.frame_start);
    return g;
}

outcome frame_loop(run_config& config, const band_edge_set& band_edges, run_sums& sums,
                   frame_counts& counts, frame_observer* observer, console& out)
{
    const std::int16_t l_frame = config.l_frame;
    const buffer_geometry g = make_buffer_geometry(l_frame, config.l_fft);
    auto buffers = std::make_unique<analysis_buffers>();
    analysis_buffers& b = *buffers;
    b.setup = make_spectral_setup(config.l_fft, config.Fs);
    const frame_spectra spectra{b.ref_spec.data(), b.eval_spec.data(), b.setup.size.n_fft,
                                b.setup.size.bin_hz};
    // The first bin of band start_band depends on nothing that changes per frame.
    const bin_cursor first_cursor =
        start_bin_cursor(config.start_band, band_edges, spectra.n_fft, spectra.bin_hz);

    if (g.n_carry > 0) {
        read_status status = config.original_file.read_values(b.eval_pcm.data(), g.pre_read_len);
        if (status != read_status::ok)
            return read_failure(status, failure::missing_original, failure::read_reference,
                                config.original_file);
        pcm_to_float(b.eval_pcm.data(), b.ref_buf.data() + g.frame_start, g.pre_read_len);
        status = config.processed_file.read_values(b.eval_pcm.data(), g.pre_read_len);
        if (status != read_status::ok)
            return read_failure(status, failure::missing_processed, failure::read_evaluated,
                                config.processed_file);
        pcm_to_float(b.eval_pcm.data(), b.eval_buf.data() + g.frame_start, g.pre_read_len);
    }

    for (long frame_index = 0;; ++frame_index) {
        // A signal that cannot deliver a whole frame ends the run normally.
        read_status status = config.processed_file.read_values(b.eval_pcm.data(), l_frame);
        if (status == read_status::error)
            return {failure::read_evaluated, config.processed_file.name()};
        if (status == read_status::short_read) break;
        status = config.original_file.read_values(b.ref_pcm.data(), l_frame);
        if (status == read_status::error)
            return {failure::read_reference, config.original_file.name()};
        if (status == read_status::short_read) break;

        print_progress(out, frame_index);
        counts.frames_read = frame_index + 1;
        pcm_to_float(b.eval_pcm.data(), b.eval_buf.data() + g.n_carry, l_frame);
        pcm_to_float(b.ref_pcm.data(), b.ref_buf.data() + g.n_carry, l_frame);

        std::int16_t vad_flag = 1;
        if (config.VAD_file.is_open()) {
            status = config.VAD_file.read_values(&vad_flag, 1);
            if (status != read_status::ok)
                return read_failure(status, failure::missing_vad, failure::read_vad, config.VAD_file);
        }
        std::int16_t mask_flag = 1;
        if (config.mask_file.is_open()) {
            status = config.mask_file.read_values(b.eval_pcm.data(), l_frame);
            if (status != read_status::ok)
                return read_failure(status, failure::missing_mask, failure::read_mask,
                                    config.mask_file);
            mask_flag = b.eval_pcm[0];
        }

        frame_record record{frame_index, vad_flag, mask_flag, mask_flag == 1, {}, {}};
        if (record.measured) {
            record.level = measure_level_snr(b.ref_buf.data() + g.frame_start,
                                             b.eval_buf.data() + g.frame_start, l_frame,
                                             sums.level_sum, sums.level_snr_sum);
            compute_spectra(b.setup, b.ref_buf.data() + g.fft_start,
                            b.eval_buf.data() + g.fft_start, b.ref_spec, b.eval_spec);
            bin_cursor cursor = first_cursor;
            if (vad_flag != 0) {
                measure_band_energies(spectra, cursor, band_edges, config.l_fft, config.start_band,
                                      sums.band_sum_ref, sums.band_sum_eval);
                ++counts.vad_active_measured;
            }
            record.lsd = measure_lsd(spectra, cursor, band_edges, config.start_band,
                                     config.stop_band, sums.lsd_bin_sum, sums.lsd_band_sum);
            sums.measured_frames = float(double(sums.measured_frames) + 1.0);
            ++counts.frames_measured;
        }
        if (observer) observer->on_frame(record);

        copy_floats(b.ref_buf.data() + l_frame, b.ref_buf.data(), g.n_carry);
        copy_floats(b.eval_buf.data() + l_frame, b.eval_buf.data(), g.n_carry);
    }
    return {};
}

}  // namespace bandlvl
