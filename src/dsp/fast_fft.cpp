// The fast transform: real_fft's operations on two blocks at once, in double lanes.
#include "dsp/math_path.h"

// A scalar build (real_fft only) compiles this file to nothing.
#if BANDLVL_VECTOR_MATH

#include "dsp/fast_fft.h"

#include <cstring>
#include <utility>

#include "dsp/double_lanes.h"
#include "dsp/real_fft.h"

#if BANDLVL_WIDE_MATH
#include <immintrin.h>
#endif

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

namespace {

// The two blocks are transformed interleaved: element k of the reference block
// at pairs[2k], of the evaluated block at pairs[2k + 1]. One vector holds one
// element of both, widened to double, so every operation below is the double
// operation real_fft performs, once per block.

// x = -x on both elements of a pair, a sign flip as in single precision.
inline void negate_in_place(float* pair)
{
    pair[0] = -pair[0];
    pair[1] = -pair[1];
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
        const lanes a = load_pair(pairs);
        const lanes b = load_pair(pairs + 2);
        store_pair(pairs, a + b);
        store_pair(pairs + 2, a - b);
        return;
    }
    for (float* p = pairs; p < pairs + 2 * n; p += 8) {
        const lanes a = load_pair(p);
        const lanes b = load_pair(p + 2);
        const lanes c = load_pair(p + 4);
        const lanes d = load_pair(p + 6);
        const lanes y0 = to_single(a + b);
        const lanes y2 = to_single(c + d);
        store_pair(p, y0 + y2);
        store_pair(p + 2, a - b);
        store_pair(p + 4, y0 - y2);
        store_pair(p + 6, -(c - d));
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
        const lanes xt = load_pair(x);
        const lanes xh = load_pair(x + 2 * half);
        store_pair(x, xt + xh);
        store_pair(x + 2 * half, xt - xh);
        negate_in_place(x + 2 * (half + quarter));
        for (int j = 1; j < quarter; ++j) {
            float* p1 = x + 2 * j;
            float* p2 = x + 2 * (half - j);
            float* p3 = x + 2 * (half + j);
            float* p4 = x + 2 * (block - j);
            const lanes cc = load_lanes(twiddles[j - 1].cc);
            const lanes ss = load_lanes(twiddles[j - 1].ss);
            const lanes x1 = load_pair(p1);
            const lanes x2 = load_pair(p2);
            const lanes x3 = load_pair(p3);
            const lanes x4 = load_pair(p4);
            const lanes t1 = to_single(cc * x3 + ss * x4);
            const lanes t2 = to_single(ss * x3 - cc * x4);
            store_pair(p4, x2 - t2);
            store_pair(p3, -x2 - t2);
            store_pair(p2, x1 - t1);
            store_pair(p1, x1 + t1);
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
            const lanes w = load_pair(window + k);
            const lanes rw = load_pair(ref + k) * w;
            const lanes ew = load_pair(eval + k) * w;
            store_pair(pairs + 2 * k, low_lanes(rw, ew));
            store_pair(pairs + 2 * k + 2, high_lanes(rw, ew));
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
        four_floats lo, hi;
        std::memcpy(&lo, pairs + 2 * k, sizeof lo);
        std::memcpy(&hi, pairs + 2 * k + 4, sizeof hi);
        const four_floats r = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
        const four_floats e = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
        std::memcpy(ref + k, &r, sizeof r);
        std::memcpy(eval + k, &e, sizeof e);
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

#if BANDLVL_WIDE_MATH

// Four double lanes: elements j and j + 1 of the reference block, then the
// same two of the evaluated block, widened, so that one operation is the
// double operation of real_fft in two butterflies of each block. The loads and
// stores move the blocks' floats in place; only the conversions (exact
// widenings, roundings to nearest as float(double)) and the double arithmetic
// touch the values.

namespace {

BANDLVL_AVX2 inline __m256d two_of_each(const float* r, const float* e)
{
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e));
    return _mm256_cvtps_pd(_mm_castsi128_ps(_mm_unpacklo_epi64(lo, hi)));
}

// Elements j and j - 1 of each block from r = block + j - 1: a butterfly's
// i2 and i4 walk down while i1 and i3 walk up.
BANDLVL_AVX2 inline __m256d two_of_each_reversed(const float* r, const float* e)
{
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e));
    const __m128 f = _mm_castsi128_ps(_mm_unpacklo_epi64(lo, hi));
    return _mm256_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 3, 0, 1)));
}

BANDLVL_AVX2 inline void store_two_of_each(float* r, float* e, __m256d v)
{
    const __m128 f = _mm256_cvtpd_ps(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r), _mm_castps_si128(f));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e), _mm_castps_si128(_mm_movehl_ps(f, f)));
}

BANDLVL_AVX2 inline void store_two_of_each_reversed(float* r, float* e, __m256d v)
{
    const __m128 f = _mm256_cvtpd_ps(v);
    const __m128 swapped = _mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 3, 0, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r), _mm_castps_si128(swapped));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e), _mm_castps_si128(_mm_movehl_ps(swapped, swapped)));
}

BANDLVL_AVX2 inline __m256d to_single4(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

// One element of each block in two lanes, for the butterflies that have no
// neighbour to pair with.
BANDLVL_AVX2 inline __m128d one_of_each(const float* r, const float* e)
{
    return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(r), _mm_load_ss(e)));
}

BANDLVL_AVX2 inline void store_one_of_each(float* r, float* e, __m128d v)
{
    const __m128 f = _mm_cvtpd_ps(v);
    _mm_store_ss(r, f);
    _mm_store_ss(e, _mm_movehdup_ps(f));
}

BANDLVL_AVX2 inline __m128d to_single2(__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }

// (v[1], v[0], v[3], v[2]), and lanes 1 and 3 of b with lanes 0 and 2 of a.
BANDLVL_AVX2 inline __m256d swap_in_pairs(__m256d v) { return _mm256_permute_pd(v, 0b0101); }
BANDLVL_AVX2 inline __m256d odd_lanes_of(__m256d a, __m256d b) { return _mm256_blend_pd(a, b, 0b1010); }

// The length-2 butterflies and the stages of block lengths 4 and 8, on two
// 8-element blocks of each array at once: the transposition puts element t of
// the four 4-element groups in vector t (lanes: first and second group of the
// reference block, the same of the evaluated one), so that the stage of block
// length 8 pairs the two lanes of each half (n >= 8).
BANDLVL_AVX2 void wide_first_stages(const fast_fft_plan& plan, float* r, float* e)
{
    const int n = plan.n();
    // The one butterfly (j = 1) of the stage of block length 8.
    const __m256d cc = _mm256_set1_pd(plan.stage_cos(3)[0]);
    const __m256d ss = _mm256_set1_pd(plan.stage_sin(3)[0]);
    const __m256d odd_signs = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
    for (int p = 0; p < n; p += 8) {
        __m128 g0 = _mm_loadu_ps(r + p), g1 = _mm_loadu_ps(r + p + 4);
        __m128 g2 = _mm_loadu_ps(e + p), g3 = _mm_loadu_ps(e + p + 4);
        _MM_TRANSPOSE4_PS(g0, g1, g2, g3);
        const __m256d a = _mm256_cvtps_pd(g0), b = _mm256_cvtps_pd(g1);
        const __m256d c = _mm256_cvtps_pd(g2), d = _mm256_cvtps_pd(g3);
        const __m256d y0 = to_single4(a + b);
        const __m256d y2 = to_single4(c + d);
        // After block length 4: element t of each group in z_t.
        const __m256d z0 = to_single4(y0 + y2), z1 = to_single4(a - b);
        const __m256d z2 = to_single4(y0 - y2), z3 = to_single4(-(c - d));
        // Block length 8, x = first group, then the second: x0 +- x4 and
        // x6 = -x6; the butterfly on x1, x3, x5, x7 in lanes 0 and 2.
        const __m256d z0s = swap_in_pairs(z0);
        const __m256d w0 = odd_lanes_of(z0 + z0s, z0s - z0);
        const __m256d w2 = _mm256_xor_pd(z2, odd_signs);
        const __m256d x5 = swap_in_pairs(z1), x7 = swap_in_pairs(z3);
        const __m256d t1 = to_single4(cc * x5 + ss * x7);
        const __m256d t2 = to_single4(ss * x5 - cc * x7);
        const __m256d w1 = odd_lanes_of(z1 + t1, swap_in_pairs(-z3 - t2));
        const __m256d w3 = odd_lanes_of(z1 - t1, swap_in_pairs(z3 - t2));
        __m128 o0 = _mm256_cvtpd_ps(w0), o1 = _mm256_cvtpd_ps(w1);
        __m128 o2 = _mm256_cvtpd_ps(w2), o3 = _mm256_cvtpd_ps(w3);
        _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
        _mm_storeu_ps(r + p, o0);
        _mm_storeu_ps(r + p + 4, o1);
        _mm_storeu_ps(e + p, o2);
        _mm_storeu_ps(e + p + 4, o3);
    }
}

// Four butterflies j .. j + 3 of one block x in four lanes: the i1 and i3 of
// the four are consecutive floats, the i2 and i4 too in the reverse order.
BANDLVL_AVX2 inline __m256d four_up(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }

BANDLVL_AVX2 inline __m256d four_down(const float* p)
{
    const __m128 f = _mm_loadu_ps(p);
    return _mm256_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 1, 2, 3)));
}

BANDLVL_AVX2 inline void store_four_up(float* p, __m256d v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }

BANDLVL_AVX2 inline void store_four_down(float* p, __m256d v)
{
    const __m128 f = _mm256_cvtpd_ps(v);
    _mm_storeu_ps(p, _mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 1, 2, 3)));
}

BANDLVL_AVX2 inline void four_butterflies(float* x, int j, int half, int block, const double* cosines,
                                          const double* sines)
{
    const __m256d cc = _mm256_loadu_pd(cosines + j - 1);
    const __m256d ss = _mm256_loadu_pd(sines + j - 1);
    const int i2 = half - j - 3;
    const int i4 = block - j - 3;
    const __m256d x1 = four_up(x + j);
    const __m256d x2 = four_down(x + i2);
    const __m256d x3 = four_up(x + half + j);
    const __m256d x4 = four_down(x + i4);
    const __m256d t1 = to_single4(cc * x3 + ss * x4);
    const __m256d t2 = to_single4(ss * x3 - cc * x4);
    store_four_down(x + i4, x2 - t2);
    store_four_up(x + half + j, -x2 - t2);
    store_four_down(x + i2, x1 - t1);
    store_four_up(x + j, x1 + t1);
}

// The stage of block length 2^s (s >= 4), with 2^(s-2) - 1 = 4 g + 3
// butterflies per block: the first 4 g four at a time in each block, then
// j, j + 1 of both blocks in four lanes, and the last one, j = 2^(s-2) - 1,
// of both in two.
BANDLVL_AVX2 void wide_stage(const fast_fft_plan& plan, int s, float* r, float* e)
{
    const int block = 1 << s;
    const int half = block / 2;
    const int quarter = block / 4;
    const double* cosines = plan.stage_cos(s);
    const double* sines = plan.stage_sin(s);
    const twiddle_pair& last = plan.stage(s)[quarter - 2];
    for (int i = 0; i < plan.n(); i += block) {
        float* rb = r + i;
        float* eb = e + i;
        const __m128d xt = one_of_each(rb, eb);
        const __m128d xh = one_of_each(rb + half, eb + half);
        store_one_of_each(rb, eb, xt + xh);
        store_one_of_each(rb + half, eb + half, xt - xh);
        rb[half + quarter] = -rb[half + quarter];
        eb[half + quarter] = -eb[half + quarter];
        int j = 1;
        for (; j + 3 < quarter - 3; j += 4) {
            four_butterflies(rb, j, half, block, cosines, sines);
            four_butterflies(eb, j, half, block, cosines, sines);
        }
        for (; j + 1 < quarter; j += 2) {
            const __m256d cc = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(cosines + j - 1));
            const __m256d ss = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(sines + j - 1));
            const int i2 = half - j - 1;
            const int i4 = block - j - 1;
            const __m256d x1 = two_of_each(rb + j, eb + j);
            const __m256d x2 = two_of_each_reversed(rb + i2, eb + i2);
            const __m256d x3 = two_of_each(rb + half + j, eb + half + j);
            const __m256d x4 = two_of_each_reversed(rb + i4, eb + i4);
            const __m256d t1 = to_single4(cc * x3 + ss * x4);
            const __m256d t2 = to_single4(ss * x3 - cc * x4);
            store_two_of_each_reversed(rb + i4, eb + i4, x2 - t2);
            store_two_of_each(rb + half + j, eb + half + j, -x2 - t2);
            store_two_of_each_reversed(rb + i2, eb + i2, x1 - t1);
            store_two_of_each(rb + j, eb + j, x1 + t1);
        }
        const __m128d cc = _mm_load_pd(last.cc);
        const __m128d ss = _mm_load_pd(last.ss);
        const __m128d x1 = one_of_each(rb + j, eb + j);
        const __m128d x2 = one_of_each(rb + half - j, eb + half - j);
        const __m128d x3 = one_of_each(rb + half + j, eb + half + j);
        const __m128d x4 = one_of_each(rb + block - j, eb + block - j);
        const __m128d t1 = to_single2(cc * x3 + ss * x4);
        const __m128d t2 = to_single2(ss * x3 - cc * x4);
        store_one_of_each(rb + block - j, eb + block - j, x2 - t2);
        store_one_of_each(rb + half + j, eb + half + j, -x2 - t2);
        store_one_of_each(rb + half - j, eb + half - j, x1 - t1);
        store_one_of_each(rb + j, eb + j, x1 + t1);
    }
}

BANDLVL_AVX2 void wide_transform(const fast_fft_plan& plan, float* r, float* e)
{
    const std::array<std::uint16_t, 2>* swaps = plan.swaps();
    for (int s = 0; s < plan.swap_count(); ++s) {
        const int a = swaps[s][0], b = swaps[s][1];
        std::swap(r[a], r[b]);
        std::swap(e[a], e[b]);
    }
    wide_first_stages(plan, r, e);
    for (int s = 4; s <= plan.m(); ++s) wide_stage(plan, s, r, e);
}

BANDLVL_AVX2 void wide_window(const float* window, int l_fft, const float* in, float* out)
{
    int k = 0;
    for (; k + 4 <= l_fft; k += 4) {
        const __m256d w = _mm256_cvtps_pd(_mm_loadu_ps(window + k));
        _mm_storeu_ps(out + k, _mm256_cvtpd_ps(_mm256_cvtps_pd(_mm_loadu_ps(in + k)) * w));
    }
    for (; k < l_fft; ++k) out[k] = float(double(in[k]) * double(window[k]));
}

}  // namespace

void wide_real_fft_pair(const fast_fft_plan& plan, float* ref, float* eval)
{
    // Below 8 points there are not two groups of four to transpose.
    if (plan.n() < 8) {
        fast_real_fft_pair(plan, ref, eval);
        return;
    }
    wide_transform(plan, ref, eval);
}

void wide_windowed_spectra(const fast_fft_plan& plan, const float* window, int l_fft,
                           const float* ref_in, const float* eval_in, float* ref_spec,
                           float* eval_spec)
{
    if (plan.n() < 8) {
        fast_windowed_spectra(plan, window, l_fft, ref_in, eval_in, ref_spec, eval_spec);
        return;
    }
    const auto tail = sizeof(float) * std::size_t(plan.n() - l_fft);
    wide_window(window, l_fft, ref_in, ref_spec);
    wide_window(window, l_fft, eval_in, eval_spec);
    std::memset(ref_spec + l_fft, 0, tail);
    std::memset(eval_spec + l_fft, 0, tail);
    wide_transform(plan, ref_spec, eval_spec);
}

#endif  // BANDLVL_WIDE_MATH

}  // namespace bandlvl

#endif  // BANDLVL_VECTOR_MATH
