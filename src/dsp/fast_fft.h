// The real FFT of two blocks at once, from tables built once per size.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/limits.h"
#include "dsp/math_path.h"

#if !BANDLVL_VECTOR_MATH
#error "a scalar build compiles no vector code: it transforms with real_fft alone"
#endif

namespace bandlvl {

// Bit-reversal exchanges of a 4096-point block: (4096 - 64) / 2 pairs.
inline constexpr int max_bit_reversal_swaps = 2016;
// (cos, sin) pairs of all stages with butterflies (block lengths 8 .. 4096).
inline constexpr int max_stage_twiddles = 2036;
// Squares of 8 x 8 elements that the bit-reversal permutation maps onto each
// other, in a 4096-point block.
inline constexpr int max_reversal_squares = 64;

// One (cos, sin) pair, each held twice: once per block transformed together.
struct alignas(16) twiddle_pair {
    double cc[2];
    double ss[2];
};

// What the transform of one size n = 2^m needs, computed once: the exchanges
// of the bit-reversal permutation, and for every stage the (cos, sin) pairs in
// the order real_fft evaluates them, from the same angle accumulation. Fixed
// capacity (about 72 KiB, 104 KiB with the 4-lane tables); building it allocates nothing.
class fast_fft_plan {
public:
    fast_fft_plan() = default;  // n() = 0: transforms nothing
    // m: 1 .. 12.
    explicit fast_fft_plan(int m);

    int n() const { return n_; }
    int m() const { return m_; }

    int swap_count() const { return n_swaps_; }
    const std::array<std::uint16_t, 2>* swaps() const { return swaps_.data(); }
    // For n >= 64, the permutation in squares of 8 x 8 elements: with
    // b = square_starts()[q] (a multiple of 8) and r = n / 8, the permuted
    // block's element 8 g + t, for the eight groups g = q + rev3(j) n / 64
    // (j = 0 .. 7, rev3 the reversal of 3 bits), is element b + j + rev3(t) r
    // of the block in its order; so row k of the square, the 8 consecutive
    // elements from b + k r, holds element rev3(k) of each of the 8 groups.
    int square_count() const { return n_ >= 64 ? n_ / 64 : 0; }
    const std::uint16_t* square_starts() const { return square_starts_.data(); }
    // The pairs of the stage with block length 2^s (s = 3 .. m), for its
    // butterflies j = 1 .. 2^(s-2) - 1.
    const twiddle_pair* stage(int s) const { return twiddles_.data() + stage_start_[std::size_t(s)]; }
#if BANDLVL_WIDE_MATH
    // The cosines and sines of the same stage, each once, at j - 1 for
    // butterfly j: two neighbouring butterflies' values side by side, from an
    // even offset.
    const double* stage_cos(int s) const { return wide_cos_.data() + wide_start_[std::size_t(s)]; }
    const double* stage_sin(int s) const { return wide_sin_.data() + wide_start_[std::size_t(s)]; }
#endif

private:
    int n_ = 0;
    int m_ = 0;
    int n_swaps_ = 0;
    std::array<std::array<std::uint16_t, 2>, max_bit_reversal_swaps> swaps_{};
    std::array<std::uint16_t, max_reversal_squares> square_starts_{};
    std::array<int, 13> stage_start_{};
    std::array<twiddle_pair, max_stage_twiddles> twiddles_{};
#if BANDLVL_WIDE_MATH
    // Each stage's values padded to an even count: 2^(s-2) per stage.
    static constexpr int wide_capacity = (1 << 11) - 2;
    std::array<int, 13> wide_start_{};
    alignas(32) std::array<double, wide_capacity> wide_cos_{};
    alignas(32) std::array<double, wide_capacity> wide_sin_{};
#endif
};

// Transforms ref and eval (plan.n() floats each) in place; each ends exactly
// as real_fft(block, plan.n(), plan.m()) leaves it, bit for bit.
void fast_real_fft_pair(const fast_fft_plan& plan, float* ref, float* eval);

// The spectra of two windowed blocks: ref_spec[k] = single(ref_in[k] * window[k])
// for k < l_fft, 0 for l_fft <= k < n, then transformed as by real_fft; the
// same for eval. Reads l_fft values of each input (1 <= l_fft <= plan.n()).
void fast_windowed_spectra(const fast_fft_plan& plan, const float* window, int l_fft,
                           const float* ref_in, const float* eval_in, float* ref_spec,
                           float* eval_spec);

#if BANDLVL_WIDE_MATH
// The same two functions with AVX2, the same bits: the permutation, the window
// and the zero fill folded into the loads of the first stages (block lengths 2
// to 32), which run on eight blocks of 8 to 32 elements per vector; the later
// stages eight butterflies at once in each block, in place. Where an output is
// one single operation of singles (single_ops.h) it is done in eight float
// lanes; the twiddle terms in four double lanes. Call them only where
// has_wide_math() is true. wide_real_fft_pair copies each block once (its first
// stages read one block while they write another).
void wide_real_fft_pair(const fast_fft_plan& plan, float* ref, float* eval);
void wide_windowed_spectra(const fast_fft_plan& plan, const float* window, int l_fft,
                           const float* ref_in, const float* eval_in, float* ref_spec,
                           float* eval_spec);
#endif

}  // namespace bandlvl
