// The fast transform's plan: the permutation's exchanges and squares, and the stages' twiddles.
#include "dsp/math_path.h"

// A scalar build (real_fft only) compiles this file to nothing.
#if BANDLVL_VECTOR_MATH

#include "dsp/fast_fft.h"

#include "dsp/real_fft.h"

namespace bandlvl {

namespace {

// Pairs i < j with j the bit-reversed image of i among 2^m indices: all but
// the 2^ceil(m/2) palindromes, halved.
constexpr int bit_reversal_swaps(int m) { return ((1 << m) - (1 << ((m + 1) / 2))) / 2; }

constexpr int stage_twiddle_count(int m)
{
    int count = 0;
    for (int s = 3; s <= m; ++s) count += (1 << (s - 2)) - 1;
    return count;
}

static_assert(1 << 12 == max_samples);
static_assert(bit_reversal_swaps(12) == max_bit_reversal_swaps);
static_assert(stage_twiddle_count(12) == max_stage_twiddles);
static_assert(max_samples / 64 == max_reversal_squares);

int reversed_bits(int v, int bits)
{
    int r = 0;
    for (int i = 0; i < bits; ++i) r |= (v >> i & 1) << (bits - 1 - i);
    return r;
}

}  // namespace

fast_fft_plan::fast_fft_plan(int m) : n_(1 << m), m_(m)
{
    for_each_bit_reversal_swap(n_, [this](int i, int j) {
        swaps_[std::size_t(n_swaps_++)] = {std::uint16_t(i), std::uint16_t(j)};
    });
    for (int q = 0; q < square_count(); ++q) square_starts_[std::size_t(q)] = std::uint16_t(8 * reversed_bits(q, m - 6));
    int start = 0;
    int wide_start = 0;
    for (int s = 3; s <= m; ++s) {
        stage_start_[std::size_t(s)] = start;
        stage_twiddles angles(1 << s);
        for (int j = 1; j < 1 << (s - 2); ++j) {
            float cc, ss;
            angles.next(cc, ss);
            twiddles_[std::size_t(start++)] = {{cc, cc}, {ss, ss}};
#if BANDLVL_WIDE_MATH
            wide_cos_[std::size_t(wide_start + j - 1)] = cc;
            wide_sin_[std::size_t(wide_start + j - 1)] = ss;
#endif
        }
#if BANDLVL_WIDE_MATH
        wide_start_[std::size_t(s)] = wide_start;
        wide_start += 1 << (s - 2);
#endif
    }
    (void)wide_start;
}

}  // namespace bandlvl

#endif  // BANDLVL_VECTOR_MATH
