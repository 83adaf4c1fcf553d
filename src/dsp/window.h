// The analysis window and the transform size.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/limits.h"

namespace bandlvl {

using sample_block = std::array<float, max_samples>;

// Fills entries 0 .. l_fft-1 of window with the symmetric l_fft-point Hamming
// window 0.54 - 0.46 cos(2 pi i / (l_fft - 1)), each point computed on its own
// in the stored precision (the result is not bit-symmetric). l_fft: 2 .. 4096.
void make_hamming_window(std::int16_t l_fft, sample_block& window);

struct fft_size {
    std::int16_t m_fft = 0;  // base-2 order
    int n_fft = 1;           // 2^m_fft, the smallest power of two >= l_fft
    float bin_hz = 0.0f;     // Fs / n_fft, exact for the supported rates
};

// Transform size for an l_fft-point window at sampling frequency Fs (l_fft 2 .. 4096).
fft_size choose_fft_size(std::int16_t l_fft, float Fs);

}  // namespace bandlvl
