// In-place radix-2 FFT of a real block into the packed half spectrum.
#pragma once

#include <cmath>

namespace bandlvl {

// Transforms the n = 2^m real samples of x (m >= 1) in place into their
// unnormalised forward DFT X_k = sum x_t e^(-2 pi i k t / n), packed as:
//   x[0]        Re X_0
//   x[k]        Re X_k,  k = 1 .. n/2
//   x[n-k]      Im X_k,  k = 1 .. n/2-1
// Every stored value is single precision, each operation formed in double;
// the twiddle angle is accumulated by single-precision additions, so the result
// is defined to the last bit. The caller guarantees n = 2^m.
//
// This is the transform as defined, with cos and sin evaluated per butterfly;
// fast_fft.h gives the same bits from tables built once.
void real_fft(float* x, int n, int m);

// Calls exchange(i, j) for every pair i < j of the bit-reversal permutation of
// an n-point block (n = 2^m), in the order real_fft exchanges them.
template <class Exchange>
void for_each_bit_reversal_swap(int n, Exchange&& exchange)
{
    for (int i = 0, j = 0; i < n - 1; ++i) {
        if (i < j) exchange(i, j);
        int k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

// The (cos, sin) pairs that the butterflies j = 1, 2, ... of a stage with block
// length `block` use, one per next() call: the angle starts at
// e = single(2 pi_f / block) and grows by single-precision additions of e.
class stage_twiddles {
public:
    explicit stage_twiddles(int block)
        : e_(float(double(float(6.283185307179586)) / double(block))), a_(e_)
    {
    }
    void next(float& cc, float& ss)
    {
        cc = float(std::cos(double(a_)));
        ss = float(std::sin(double(a_)));
        a_ = float(double(a_) + double(e_));
    }

private:
    float e_;
    float a_;
};

}  // namespace bandlvl
