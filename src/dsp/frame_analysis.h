// Windowed, zero-padded spectra of both signals for one frame.
#pragma once

#include <cstdint>

#include "dsp/fast_fft.h"
#include "dsp/math_path.h"
#include "dsp/window.h"

namespace bandlvl {

// The fixed analysis of a run: window, transform size and window length, and
// the tables of the fast transform of that size.
struct spectral_setup {
    std::int16_t l_fft = 0;
    fft_size size;
    sample_block hamming_window{};
    fast_fft_plan plan;
};

spectral_setup make_spectral_setup(std::int16_t l_fft, float Fs);

// Windows l_fft samples of each input, pads to n_fft with zeros and transforms
// both in place into ref_spec and eval_spec (packed layout of real_fft). Both
// paths give the same bits.
void compute_spectra(const spectral_setup& setup, const float* ref_in, const float* eval_in,
                     sample_block& ref_spec, sample_block& eval_spec,
                     math_path path = build_math_path);

// Read-only view of the two spectra of a frame.
struct frame_spectra {
    const float* ref;
    const float* eval;
    int n_fft;
    float bin_hz;
};

}  // namespace bandlvl
