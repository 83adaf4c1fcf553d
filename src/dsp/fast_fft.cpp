// The fast transform: real_fft's operations on two blocks at once, in SSE2.
#include "dsp/fast_fft.h"

#include <cstring>

#include "dsp/real_fft.h"

#if !defined(__SSE2__)
#error "the fast transform is written for SSE2 (the x86-64 baseline)"
#endif
#include <emmintrin.h>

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

}  // namespace

fast_fft_plan::fast_fft_plan(int m) : n_(1 << m), m_(m)
{
    for_each_bit_reversal_swap(n_, [this](int i, int j) {
        swaps_[std::size_t(n_swaps_++)] = {std::uint16_t(i), std::uint16_t(j)};
    });
    int start = 0;
    for (int s = 3; s <= m; ++s) {
        stage_start_[std::size_t(s)] = start;
        stage_twiddles angles(1 << s);
        for (int j = 1; j < 1 << (s - 2); ++j) {
            float cc, ss;
            angles.next(cc, ss);
            twiddles_[std::size_t(start++)] = {{cc, cc}, {ss, ss}};
        }
    }
}

namespace {

// The two blocks are transformed interleaved: element k of the reference block
// at pairs[2k], of the evaluated block at pairs[2k + 1]. An SSE2 register holds
// one element of both, widened to double, so every operation below is the
// double operation real_fft performs, once per block.
using lanes = __m128d;

// Two consecutive floats in the low half of a register.
inline __m128 two_floats(const float* p)
{
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

inline lanes load(const float* pair) { return _mm_cvtps_pd(two_floats(pair)); }

inline void store(float* pair, lanes v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pair), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

// The value real_fft stores in a single-precision temporary.
inline lanes to_single(lanes v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

inline lanes negated(lanes v) { return _mm_xor_pd(v, _mm_set1_pd(-0.0)); }

// x = -x on both elements of a pair, a sign flip as in single precision.
inline void negate_in_place(float* pair)
{
    const __m128i signs = _mm_set1_epi32(int(0x80000000u));
    auto* p = reinterpret_cast<__m128i*>(pair);
    _mm_storel_epi64(p, _mm_xor_si128(_mm_loadl_epi64(p), signs));
}

void exchange_pairs(const fast_fft_plan& plan, float* pairs)
{
    const std::array<std::uint16_t, 2>* swaps = plan.swaps();
    for (int s = 0; s < plan.swap_count(); ++s) {
        float* a = pairs + 2 * swaps[s][0];
        float* b = pairs + 2 * swaps[s][1];
        std::uint64_t va, vb;
        std::memcpy(&va, a, sizeof va);
        std::memcpy(&vb, b, sizeof vb);
        std::memcpy(a, &vb, sizeof vb);
        std::memcpy(b, &va, sizeof va);
    }
}

// The length-2 butterflies, and for n >= 4 the stage of block length 4 (which
// has no twiddles) on the same four elements while they are in registers.
void first_stages(int n, float* pairs)
{
    if (n == 2) {
        const lanes a = load(pairs);
        const lanes b = load(pairs + 2);
        store(pairs, _mm_add_pd(a, b));
        store(pairs + 2, _mm_sub_pd(a, b));
        return;
    }
    for (float* p = pairs; p < pairs + 2 * n; p += 8) {
        const lanes a = load(p);
        const lanes b = load(p + 2);
        const lanes c = load(p + 4);
        const lanes d = load(p + 6);
        const lanes y0 = to_single(_mm_add_pd(a, b));
        const lanes y2 = to_single(_mm_add_pd(c, d));
        store(p, _mm_add_pd(y0, y2));
        store(p + 2, _mm_sub_pd(a, b));
        store(p + 4, _mm_sub_pd(y0, y2));
        store(p + 6, negated(_mm_sub_pd(c, d)));
    }
}

// The stage of block length 2^s (s >= 3).
void stage(const fast_fft_plan& plan, int s, float* pairs)
{
    const int block = 1 << s;
    const int half = block / 2;
    const int quarter = block / 4;
    const twiddle_pair* twiddles = plan.stage(s);
    for (float* x = pairs; x < pairs + 2 * plan.n(); x += 2 * block) {
        const lanes xt = load(x);
        const lanes xh = load(x + 2 * half);
        store(x, _mm_add_pd(xt, xh));
        store(x + 2 * half, _mm_sub_pd(xt, xh));
        negate_in_place(x + 2 * (half + quarter));
        for (int j = 1; j < quarter; ++j) {
            float* p1 = x + 2 * j;
            float* p2 = x + 2 * (half - j);
            float* p3 = x + 2 * (half + j);
            float* p4 = x + 2 * (block - j);
            const lanes cc = _mm_load_pd(twiddles[j - 1].cc);
            const lanes ss = _mm_load_pd(twiddles[j - 1].ss);
            const lanes x1 = load(p1);
            const lanes x2 = load(p2);
            const lanes x3 = load(p3);
            const lanes x4 = load(p4);
            const lanes t1 = to_single(_mm_add_pd(_mm_mul_pd(cc, x3), _mm_mul_pd(ss, x4)));
            const lanes t2 = to_single(_mm_sub_pd(_mm_mul_pd(ss, x3), _mm_mul_pd(cc, x4)));
            store(p4, _mm_sub_pd(x2, t2));
            store(p3, _mm_sub_pd(negated(x2), t2));
            store(p2, _mm_sub_pd(x1, t1));
            store(p1, _mm_add_pd(x1, t1));
        }
    }
}

void transform_pairs(const fast_fft_plan& plan, float* pairs)
{
    exchange_pairs(plan, pairs);
    first_stages(plan.n(), pairs);
    for (int s = 3; s <= plan.m(); ++s) stage(plan, s, pairs);
}

// Interleaves count elements of ref and eval into pairs, each multiplied by the
// window and rounded to single precision when there is a window.
void interleave(const float* ref, const float* eval, const float* window, int count, float* pairs)
{
    int k = 0;
    if (window) {
        for (; k + 2 <= count; k += 2) {
            const lanes w = _mm_cvtps_pd(two_floats(window + k));
            const __m128 rw = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(two_floats(ref + k)), w));
            const __m128 ew = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(two_floats(eval + k)), w));
            _mm_storeu_ps(pairs + 2 * k, _mm_unpacklo_ps(rw, ew));
        }
        for (; k < count; ++k) {
            pairs[2 * k] = float(double(ref[k]) * double(window[k]));
            pairs[2 * k + 1] = float(double(eval[k]) * double(window[k]));
        }
        return;
    }
    for (; k < count; ++k) {
        pairs[2 * k] = ref[k];
        pairs[2 * k + 1] = eval[k];
    }
}

void deinterleave(const float* pairs, int count, float* ref, float* eval)
{
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128 lo = _mm_loadu_ps(pairs + 2 * k);
        const __m128 hi = _mm_loadu_ps(pairs + 2 * k + 4);
        _mm_storeu_ps(ref + k, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(eval + k, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; k < count; ++k) {
        ref[k] = pairs[2 * k];
        eval[k] = pairs[2 * k + 1];
    }
}

}  // namespace

void fast_real_fft_pair(const fast_fft_plan& plan, float* ref, float* eval)
{
    alignas(16) float pairs[2 * max_samples];
    interleave(ref, eval, nullptr, plan.n(), pairs);
    transform_pairs(plan, pairs);
    deinterleave(pairs, plan.n(), ref, eval);
}

void fast_windowed_spectra(const fast_fft_plan& plan, const float* window, int l_fft,
                           const float* ref_in, const float* eval_in, float* ref_spec,
                           float* eval_spec)
{
    alignas(16) float pairs[2 * max_samples];
    interleave(ref_in, eval_in, window, l_fft, pairs);
    std::memset(pairs + 2 * l_fft, 0, sizeof(float) * std::size_t(2 * (plan.n() - l_fft)));
    transform_pairs(plan, pairs);
    deinterleave(pairs, plan.n(), ref_spec, eval_spec);
}

}  // namespace bandlvl
