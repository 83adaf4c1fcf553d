// The fast transform in four double lanes (AVX2), eight floats at once where
// an operation is one single operation: two blocks, each in place after its
// first stages.
#include "dsp/math_path.h"

// Built only for x86-64; the functions run only where the processor has AVX2.
#if BANDLVL_WIDE_MATH

#include "dsp/fast_fft.h"

#include <immintrin.h>

#include <array>
#include <cstring>

#include "dsp/single_ops.h"

namespace bandlvl {

// Only the conversions (exact widenings, roundings to nearest as
// float(double)), the double arithmetic of the twiddle terms and the single
// operations that single_ops.h allows touch the values; loads, stores and
// shuffles move floats as they are.

namespace {

// ---- Eight floats and their two halves widened --------------------------------

BANDLVL_AVX2 inline __m256d low_half_widened(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
BANDLVL_AVX2 inline __m256d high_half_widened(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }

BANDLVL_AVX2 inline __m256 narrowed8(__m256d low, __m256d high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}

BANDLVL_AVX2 inline __m256 reversed8(__m256 v)
{
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

BANDLVL_AVX2 inline __m128 reversed4(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

BANDLVL_AVX2 inline __m256 negated8(__m256 v) { return _mm256_xor_ps(v, _mm256_set1_ps(-0.0f)); }
BANDLVL_AVX2 inline __m128 negated4(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }

// The twiddle terms of a butterfly, t1 = single(cc x3 + ss x4) and
// t2 = single(ss x3 - cc x4): two products and a sum or difference each, so
// in double (each product of two singles is exact in double, the sum rounded
// once, as in real_fft), then rounded to single.
struct terms8 {
    __m256 t1;
    __m256 t2;
};

BANDLVL_AVX2 inline terms8 twiddle_terms8(__m256d cc_lo, __m256d cc_hi, __m256d ss_lo, __m256d ss_hi,
                                          __m256 x3, __m256 x4)
{
    const __m256d x3_lo = low_half_widened(x3), x3_hi = high_half_widened(x3);
    const __m256d x4_lo = low_half_widened(x4), x4_hi = high_half_widened(x4);
    return {narrowed8(cc_lo * x3_lo + ss_lo * x4_lo, cc_hi * x3_hi + ss_hi * x4_hi),
            narrowed8(ss_lo * x3_lo - cc_lo * x4_lo, ss_hi * x3_hi - cc_hi * x4_hi)};
}

// ---- The first stages, with the permutation and the window in their loads -----

// Row i .. i + 7 of a block of which elements from l_fft on are 0, each
// multiplied by the window where there is one: one single operation.
BANDLVL_AVX2 inline __m256 source_row(const float* in, const float* window, int l_fft, int i)
{
    if (i + 8 <= l_fft) {
        const __m256 x = _mm256_loadu_ps(in + i);
        return window ? _mm256_mul_ps(x, _mm256_loadu_ps(window + i)) : x;
    }
    if (i >= l_fft) return _mm256_setzero_ps();
    alignas(32) std::array<float, 8> row{};
    for (int t = 0; i + t < l_fft; ++t)
        row[std::size_t(t)] = window ? in[i + t] * window[i + t] : in[i + t];
    return _mm256_load_ps(row.data());
}

// rev3(t), the reversal of the 3 bits of t.
constexpr int reversed3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

BANDLVL_AVX2 inline void transpose8(__m256 (&v)[8])
{
    const __m256 a0 = _mm256_unpacklo_ps(v[0], v[1]), a1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 a2 = _mm256_unpacklo_ps(v[2], v[3]), a3 = _mm256_unpackhi_ps(v[2], v[3]);
    const __m256 a4 = _mm256_unpacklo_ps(v[4], v[5]), a5 = _mm256_unpackhi_ps(v[4], v[5]);
    const __m256 a6 = _mm256_unpacklo_ps(v[6], v[7]), a7 = _mm256_unpackhi_ps(v[6], v[7]);
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 b1 = _mm256_shuffle_ps(a0, a2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 b3 = _mm256_shuffle_ps(a1, a3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 b4 = _mm256_shuffle_ps(a4, a6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 b5 = _mm256_shuffle_ps(a4, a6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 b6 = _mm256_shuffle_ps(a5, a7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 b7 = _mm256_shuffle_ps(a5, a7, _MM_SHUFFLE(3, 2, 3, 2));
    v[0] = _mm256_permute2f128_ps(b0, b4, 0x20);
    v[1] = _mm256_permute2f128_ps(b1, b5, 0x20);
    v[2] = _mm256_permute2f128_ps(b2, b6, 0x20);
    v[3] = _mm256_permute2f128_ps(b3, b7, 0x20);
    v[4] = _mm256_permute2f128_ps(b0, b4, 0x31);
    v[5] = _mm256_permute2f128_ps(b1, b5, 0x31);
    v[6] = _mm256_permute2f128_ps(b2, b6, 0x31);
    v[7] = _mm256_permute2f128_ps(b3, b7, 0x31);
}

// The bit-reversal permutation and the stages of block lengths 2, 4 and 8 of
// eight groups of 8 elements of one block, from its samples in (times the
// window where there is one, 0 from l_fft on): square q of the plan gives the
// eight groups q + rev3(j) n / 64, j = 0 .. 7, and row k of the square is
// element rev3(k) of the eight groups, so the stages run on eight groups at
// once with no shuffle. o[t] is element t of the eight groups after them.
BANDLVL_AVX2 inline void square_first_stages(const fast_fft_plan& plan, const float* in, const float* window,
                                             int l_fft, int q, __m256 (&o)[8])
{
    const int r = plan.n() / 8;
    // The one butterfly (j = 1) of the stage of block length 8.
    const __m256d cc = _mm256_set1_pd(plan.stage_cos(3)[0]);
    const __m256d ss = _mm256_set1_pd(plan.stage_sin(3)[0]);
    const int b = plan.square_starts()[q];
    // e[t]: element t of the eight groups (row rev3(t) of the square).
    __m256 e[8];
    for (int t = 0; t < 8; ++t) e[t] = source_row(in, window, l_fft, b + reversed3[t] * r);
    // Block lengths 2 and 4 on each half of the groups, each output one single
    // operation of stored singles (y0, y2: the stored x0, x2 of block length
    // 2; the sign flips exact).
    const __m256 y0 = _mm256_add_ps(e[0], e[1]), y2 = _mm256_add_ps(e[2], e[3]);
    const __m256 y4 = _mm256_add_ps(e[4], e[5]), y6 = _mm256_add_ps(e[6], e[7]);
    const __m256 z0 = _mm256_add_ps(y0, y2), z1 = _mm256_sub_ps(e[0], e[1]);
    const __m256 z2 = _mm256_sub_ps(y0, y2), z3 = negated8(_mm256_sub_ps(e[2], e[3]));
    const __m256 z4 = _mm256_add_ps(y4, y6), z5 = _mm256_sub_ps(e[4], e[5]);
    const __m256 z6 = _mm256_sub_ps(y4, y6), z7 = negated8(_mm256_sub_ps(e[6], e[7]));
    // Block length 8: x0 +- x4, x6 = -x6, and the butterfly on x1, x3, x5, x7.
    const terms8 t = twiddle_terms8(cc, cc, ss, ss, z5, z7);
    o[0] = _mm256_add_ps(z0, z4);
    o[1] = _mm256_add_ps(z1, t.t1);
    o[2] = z2;
    o[3] = _mm256_sub_ps(z1, t.t1);
    o[4] = _mm256_sub_ps(z0, z4);
    o[5] = _mm256_sub_ps(negated8(z3), t.t2);
    o[6] = negated8(z6);
    o[7] = _mm256_sub_ps(z3, t.t2);
}

// The eight groups of a square, transposed, each to its place in out.
BANDLVL_AVX2 inline void store_groups(const fast_fft_plan& plan, int q, __m256 (&o)[8], float* out)
{
    transpose8(o);
    const int group_step = plan.n() / 64;
    for (int j = 0; j < 8; ++j) _mm256_storeu_ps(out + 8 * (q + reversed3[j] * group_step), o[j]);
}

// One butterfly j on eight blocks at once: x1, x2, x3, x4 are elements j,
// half - j, half + j and block - j of the eight blocks. t1 and t2 in double
// (twiddle_terms8), each output one single operation of stored singles;
// -x2 - t2 is (-x2) - t2, the sign flip exact.
BANDLVL_AVX2 inline void butterfly_of_eight_blocks(double cc, double ss, __m256& x1, __m256& x2, __m256& x3,
                                                   __m256& x4)
{
    const __m256d c = _mm256_set1_pd(cc), s = _mm256_set1_pd(ss);
    const terms8 t = twiddle_terms8(c, c, s, s, x3, x4);
    const __m256 a = x1, b = x2;
    x4 = _mm256_sub_ps(b, t.t2);
    x3 = _mm256_sub_ps(negated8(b), t.t2);
    x2 = _mm256_sub_ps(a, t.t1);
    x1 = _mm256_add_ps(a, t.t1);
}

// The stage of block length 16 on eight blocks, x and y their first and
// second halves (element t of the eight blocks in x[t], element 8 + t in
// y[t]): the head x0 +- x8 (one single operation each), x12 = -x12, and the
// butterflies j = 1 .. 3.
BANDLVL_AVX2 inline void stage_of_eight_blocks16(const fast_fft_plan& plan, __m256 (&x)[8], __m256 (&y)[8])
{
    const double* cosines = plan.stage_cos(4);
    const double* sines = plan.stage_sin(4);
    const __m256 head = x[0];
    x[0] = _mm256_add_ps(head, y[0]);
    y[0] = _mm256_sub_ps(head, y[0]);
    y[4] = negated8(y[4]);
    for (int j = 1; j <= 3; ++j) butterfly_of_eight_blocks(cosines[j - 1], sines[j - 1], x[j], x[8 - j], y[j], y[8 - j]);
}

// The stage of block length 32 on eight blocks, elements 8 k + t in v[k][t]:
// the head x0 +- x16, x24 = -x24, and the butterflies j = 1 .. 7 on
// x(j), x(16 - j), x(16 + j), x(32 - j).
BANDLVL_AVX2 inline void stage_of_eight_blocks32(const fast_fft_plan& plan, __m256 (&v)[4][8])
{
    const double* cosines = plan.stage_cos(5);
    const double* sines = plan.stage_sin(5);
    const __m256 head = v[0][0];
    v[0][0] = _mm256_add_ps(head, v[2][0]);
    v[2][0] = _mm256_sub_ps(head, v[2][0]);
    v[3][0] = negated8(v[3][0]);
    for (int j = 1; j <= 7; ++j)
        butterfly_of_eight_blocks(cosines[j - 1], sines[j - 1], v[0][j], v[1][8 - j], v[2][j], v[3][8 - j]);
}

// The permutation and the stages of block lengths 2, 4 and 8 of one block
// (n >= 64) into out, square by square; for n >= 128 also the stage of block
// length 16 on two squares q, q + 1 (q even) at once, and for n >= 256 that of
// block length 32 on four, q .. q + 3 (q a multiple of 4): the groups
// q + rev3(j) n / 64 and the next ones are the 8-element parts of eight blocks
// of 16 or 32, so those stages too run on eight blocks per vector, with no
// block head or last butterfly left over one at a time. Returns the first
// stage left.
BANDLVL_AVX2 int folded_first_stages(const fast_fft_plan& plan, const float* in, const float* window, int l_fft,
                                     float* out)
{
    if (plan.n() < 128) {
        for (int q = 0; q < plan.square_count(); ++q) {
            __m256 o[8];
            square_first_stages(plan, in, window, l_fft, q, o);
            store_groups(plan, q, o, out);
        }
        return 4;
    }
    if (plan.n() < 256) {
        for (int q = 0; q < plan.square_count(); q += 2) {
            __m256 x[8], y[8];
            square_first_stages(plan, in, window, l_fft, q, x);
            square_first_stages(plan, in, window, l_fft, q + 1, y);
            stage_of_eight_blocks16(plan, x, y);
            store_groups(plan, q, x, out);
            store_groups(plan, q + 1, y, out);
        }
        return 5;
    }
    for (int q = 0; q < plan.square_count(); q += 4) {
        __m256 v[4][8];
        for (int k = 0; k < 4; ++k) square_first_stages(plan, in, window, l_fft, q + k, v[k]);
        stage_of_eight_blocks16(plan, v[0], v[1]);
        stage_of_eight_blocks16(plan, v[2], v[3]);
        stage_of_eight_blocks32(plan, v);
        for (int k = 0; k < 4; ++k) store_groups(plan, q + k, v[k], out);
    }
    return 6;
}

// ---- The stages of block lengths 16 and more ------------------------------------

// Eight butterflies j .. j + 7 of one block x: the i1 and i3 of the eight are
// consecutive floats, the i2 and i4 too in the reverse order.
BANDLVL_AVX2 inline void eight_butterflies(float* x, int j, int half, int block, const double* cosines,
                                           const double* sines)
{
    const int i2 = half - j - 7;
    const int i4 = block - j - 7;
    const __m256 x1 = _mm256_loadu_ps(x + j);
    const __m256 x2 = reversed8(_mm256_loadu_ps(x + i2));
    const __m256 x3 = _mm256_loadu_ps(x + half + j);
    const __m256 x4 = reversed8(_mm256_loadu_ps(x + i4));
    const terms8 t = twiddle_terms8(_mm256_loadu_pd(cosines + j - 1), _mm256_loadu_pd(cosines + j + 3),
                                    _mm256_loadu_pd(sines + j - 1), _mm256_loadu_pd(sines + j + 3), x3, x4);
    // One single operation each; -x2 - t2 is (-x2) - t2, the sign flip exact.
    _mm256_storeu_ps(x + i4, reversed8(_mm256_sub_ps(x2, t.t2)));
    _mm256_storeu_ps(x + half + j, _mm256_sub_ps(negated8(x2), t.t2));
    _mm256_storeu_ps(x + i2, reversed8(_mm256_sub_ps(x1, t.t1)));
    _mm256_storeu_ps(x + j, _mm256_add_ps(x1, t.t1));
}

// The same for four butterflies j .. j + 3.
BANDLVL_AVX2 inline void four_butterflies(float* x, int j, int half, int block, const double* cosines,
                                          const double* sines)
{
    const __m256d cc = _mm256_loadu_pd(cosines + j - 1);
    const __m256d ss = _mm256_loadu_pd(sines + j - 1);
    const int i2 = half - j - 3;
    const int i4 = block - j - 3;
    const __m128 x1 = _mm_loadu_ps(x + j);
    const __m128 x2 = reversed4(_mm_loadu_ps(x + i2));
    const __m256d x3 = _mm256_cvtps_pd(_mm_loadu_ps(x + half + j));
    const __m256d x4 = _mm256_cvtps_pd(reversed4(_mm_loadu_ps(x + i4)));
    const __m128 t1 = _mm256_cvtpd_ps(cc * x3 + ss * x4);
    const __m128 t2 = _mm256_cvtpd_ps(ss * x3 - cc * x4);
    // One single operation each.
    _mm_storeu_ps(x + i4, reversed4(_mm_sub_ps(x2, t2)));
    _mm_storeu_ps(x + half + j, _mm_sub_ps(negated4(x2), t2));
    _mm_storeu_ps(x + i2, reversed4(_mm_sub_ps(x1, t1)));
    _mm_storeu_ps(x + j, _mm_add_ps(x1, t1));
}

// Two floats of each block, r[0], r[1], e[0], e[1] (8-byte loads and stores
// of any alignment).
BANDLVL_AVX2 inline __m128 two_of_each(const float* r, const float* e)
{
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e));
    return _mm_castsi128_ps(_mm_unpacklo_epi64(lo, hi));
}

BANDLVL_AVX2 inline __m128 swapped_in_pairs(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }

BANDLVL_AVX2 inline void store_two_of_each(float* r, float* e, __m128 v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r), _mm_castps_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e), _mm_castps_si128(_mm_movehl_ps(v, v)));
}

// Butterflies j and j + 1 of both blocks in four lanes.
BANDLVL_AVX2 inline void two_butterflies_of_each(float* r, float* e, int j, int half, int block,
                                                 const double* cosines, const double* sines)
{
    const __m256d cc = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(cosines + j - 1));
    const __m256d ss = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(sines + j - 1));
    const int i2 = half - j - 1;
    const int i4 = block - j - 1;
    const __m128 x1 = two_of_each(r + j, e + j);
    const __m128 x2 = swapped_in_pairs(two_of_each(r + i2, e + i2));
    const __m256d x3 = _mm256_cvtps_pd(two_of_each(r + half + j, e + half + j));
    const __m256d x4 = _mm256_cvtps_pd(swapped_in_pairs(two_of_each(r + i4, e + i4)));
    const __m128 t1 = _mm256_cvtpd_ps(cc * x3 + ss * x4);
    const __m128 t2 = _mm256_cvtpd_ps(ss * x3 - cc * x4);
    // One single operation each.
    store_two_of_each(r + i4, e + i4, swapped_in_pairs(_mm_sub_ps(x2, t2)));
    store_two_of_each(r + half + j, e + half + j, _mm_sub_ps(negated4(x2), t2));
    store_two_of_each(r + i2, e + i2, swapped_in_pairs(_mm_sub_ps(x1, t1)));
    store_two_of_each(r + j, e + j, _mm_add_ps(x1, t1));
}

// One butterfly j of block x, as real_fft's: the terms in double, the outputs
// one single operation each.
inline void one_butterfly(float* x, int j, int half, int block, double cc, double ss)
{
    const double x3 = x[half + j], x4 = x[block - j];
    const float t1 = float(cc * x3 + ss * x4);
    const float t2 = float(ss * x3 - cc * x4);
    const float x1 = x[j], x2 = x[half - j];
    x[block - j] = x2 - t2;
    x[half + j] = -x2 - t2;
    x[half - j] = x1 - t1;
    x[j] = x1 + t1;
}

// The head of a block: x0 +- x(half), one single operation each, and the
// sign flip of x(half + quarter).
inline void block_head(float* x, int half, int quarter)
{
    const float xt = x[0], xh = x[half];
    x[0] = xt + xh;
    x[half] = xt - xh;
    x[half + quarter] = -x[half + quarter];
}

// The stage of block length 2^s (s >= 4), with 2^(s-2) - 1 = 8 g + 7 (or 3)
// butterflies per block: the first ones eight, then four at a time in each
// block, then j, j + 1 of both blocks in four lanes, and the last one of each.
BANDLVL_AVX2 void wide_stage(const fast_fft_plan& plan, int s, float* r, float* e)
{
    const int block = 1 << s;
    const int half = block / 2;
    const int quarter = block / 4;
    const double* cosines = plan.stage_cos(s);
    const double* sines = plan.stage_sin(s);
    const double last_cc = cosines[quarter - 2], last_ss = sines[quarter - 2];
    for (int i = 0; i < plan.n(); i += block) {
        float* rb = r + i;
        float* eb = e + i;
        block_head(rb, half, quarter);
        block_head(eb, half, quarter);
        int j = 1;
        for (; j + 7 <= quarter - 4; j += 8) {
            eight_butterflies(rb, j, half, block, cosines, sines);
            eight_butterflies(eb, j, half, block, cosines, sines);
        }
        for (; j + 3 <= quarter - 4; j += 4) {
            four_butterflies(rb, j, half, block, cosines, sines);
            four_butterflies(eb, j, half, block, cosines, sines);
        }
        two_butterflies_of_each(rb, eb, j, half, block, cosines, sines);
        j += 2;
        one_butterfly(rb, j, half, block, last_cc, last_ss);
        one_butterfly(eb, j, half, block, last_cc, last_ss);
    }
}

BANDLVL_AVX2 void wide_transform(const fast_fft_plan& plan, const float* window, int l_fft,
                                 const float* ref_in, const float* eval_in, float* ref_out, float* eval_out)
{
    folded_first_stages(plan, ref_in, window, l_fft, ref_out);
    const int next_stage = folded_first_stages(plan, eval_in, window, l_fft, eval_out);
    for (int s = next_stage; s <= plan.m(); ++s) wide_stage(plan, s, ref_out, eval_out);
}

}  // namespace

void wide_real_fft_pair(const fast_fft_plan& plan, float* ref, float* eval)
{
    // Below 64 points there is no square of 8 x 8 to fold the permutation into.
    if (plan.n() < 64) {
        fast_real_fft_pair(plan, ref, eval);
        return;
    }
    // The first stages read one block while they write another: a copy of
    // each (for the tests and benchmarks; the analysis transforms its frames
    // from their samples).
    alignas(32) std::array<float, max_samples> ref_in, eval_in;
    std::memcpy(ref_in.data(), ref, sizeof(float) * std::size_t(plan.n()));
    std::memcpy(eval_in.data(), eval, sizeof(float) * std::size_t(plan.n()));
    wide_transform(plan, nullptr, plan.n(), ref_in.data(), eval_in.data(), ref, eval);
}

void wide_windowed_spectra(const fast_fft_plan& plan, const float* window, int l_fft,
                           const float* ref_in, const float* eval_in, float* ref_spec,
                           float* eval_spec)
{
    if (plan.n() < 64) {
        fast_windowed_spectra(plan, window, l_fft, ref_in, eval_in, ref_spec, eval_spec);
        return;
    }
    wide_transform(plan, window, l_fft, ref_in, eval_in, ref_spec, eval_spec);
}

}  // namespace bandlvl

#endif  // BANDLVL_WIDE_MATH
