// The fast transform in four double lanes (AVX2): two blocks in place, several butterflies at once.
#include "dsp/math_path.h"

// Built only for x86-64; the functions run only where the processor has AVX2.
#if BANDLVL_WIDE_MATH

#include "dsp/fast_fft.h"

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "dsp/single_ops.h"

namespace bandlvl {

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

}  // namespace bandlvl

#endif  // BANDLVL_WIDE_MATH
