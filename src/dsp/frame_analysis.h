// Windowed, zero-padded spectra of both signals for one frame.
#pragma once

#include <cstdint>

#include "dsp/math_path.h"
#include "dsp/window.h"
#if BANDLVL_VECTOR_MATH
#include "dsp/fast_fft.h"
#endif

namespace bandlvl {

// The fixed analysis of a run: window, transform size and window length, and
// (in a build with the fast path) the tables of the fast transform of that size.
struct spectral_setup {
    std::int16_t l_fft = 0;
    fft_size size;
    sample_block hamming_window{};
#if BANDLVL_VECTOR_MATH
    fast_fft_plan plan;
#endif
};

// Fills setup in place for a window of l_fft points at Fs: window, transform
// size and the fast transform's tables (about 72 KiB, so no copy is made).
void set_up_spectral(spectral_setup& setup, std::int16_t l_fft, float Fs);

spectral_setup make_spectral_setup(std::int16_t l_fft, float Fs);

// Windows l_fft samples of each input, pads to n_fft with zeros and transforms
// both in place into ref_spec and eval_spec (packed layout of real_fft). Every
// path gives the same bits; one that this build or processor lacks falls back
// to the next narrower.
void compute_spectra(const spectral_setup& setup, const float* ref_in, const float* eval_in,
                     sample_block& ref_spec, sample_block& eval_spec,
                     math_path path = selected_math_path());

// Read-only view of the two spectra of a frame.
struct frame_spectra {
    const float* ref;
    const float* eval;
    int n_fft;
    float bin_hz;
};

}  // namespace bandlvl
