// Hamming window and transform size.
#include "dsp/window.h"

#include <cmath>

namespace bandlvl {

// Computes the window points one by one and picks the power-of-two transform that holds them; the
// two functions share no state.
void make_hamming_window(std::int16_t l_fft, sample_block& window)
{
    const float step = float(6.2831853 / double(l_fft - 1));
    for (int i = 0; i < l_fft; ++i) {
        const float u = float(std::cos(double(i) * double(step)));
        window[static_cast<std::size_t>(i)] = float(double(0.54f) - double(0.46f) * double(u));
    }
}

fft_size choose_fft_size(std::int16_t l_fft, float Fs)
{
    fft_size size;
    // Subtracting a half keeps an exact power of two in its own order: 512 gives log2(511.5), cut
    // to 8, plus 1 is 9, while 513 gives 10.
    size.m_fft = static_cast<std::int16_t>(
        static_cast<int>(std::log(double(l_fft) - 0.5) / std::log(2.0)) + 1);
    size.n_fft = 1;
    for (int i = 0; i < size.m_fft; ++i) size.n_fft *= 2;
    size.bin_hz = float(double(Fs) / double(size.n_fft));
    return size;
}

}  // namespace bandlvl
