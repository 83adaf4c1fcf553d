// In-place radix-2 FFT of a real block into the packed half spectrum.
#pragma once

namespace bandlvl {

// Transforms the n = 2^m real samples of x (m >= 1) in place into their
// unnormalised forward DFT X_k = sum x_t e^(-2 pi i k t / n), packed as:
//   x[0]        Re X_0
//   x[k]        Re X_k,  k = 1 .. n/2
//   x[n-k]      Im X_k,  k = 1 .. n/2-1
// Every stored value is single precision, each operation formed in double;
// the twiddle angle is accumulated by single-precision additions, so the result
// is defined to the last bit. The caller guarantees n = 2^m.
void real_fft(float* x, int n, int m);

}  // namespace bandlvl
