// single(log10(p)) for two values at once, equal to the library's to the bit.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#if !defined(__SSE2__)
#error "the fast log10 is written for SSE2 (the x86-64 baseline)"
#endif
#include <emmintrin.h>

namespace bandlvl {

struct float_pair {
    float first;
    float second;
};

// One interval of the reduced argument z in [0.75, 1.5]: the grid point c
// (z rounded to 2^-9 below 1, to 2^-8 from 1 on) gives 1/c and log10(c).
struct alignas(16) log10_grid_point {
    double inv_c;
    double log10_c;
};
inline constexpr int n_log10_grid_points = 257;
// Grid point i has the bits of 0.75 plus i << log10_grid_shift.
inline constexpr int log10_grid_shift = 44;
extern const std::array<log10_grid_point, n_log10_grid_points> log10_grid;

// The fast value v of log10(p), and why single(v) can be trusted:
//   p = 2^k z with z in [0.75, 1.5); c is z rounded to the grid, so f = z - c
//   is exact (Sterbenz) and u = f * (1/c) has |u| <= 2^-9; then
//   v = (k log10(2) + log10(c)) + P(u),
//   P the Taylor polynomial of log10(1 + u) of degree 5, whose remainder is
//   below |u|^5 / 6 < 2^-47.5 of P.
// No term exceeds 4 |log10 p|: for k != 0, |log10 p| >= 0.125 |k| while
// |log10 z| <= 0.18; for k = 0, c = 1 whenever |z - 1| < 2^-10, and otherwise
// |c - 1| <= 2 |z - 1|. Next to p = 1, v = P(u) with u = f exact, so v is
// accurate relative to log10 p however small that is. The roundings (log10(2),
// the grid, u, the coefficients, the polynomial's steps, the two sums), each
// at most 2^-53 of its term, and the remainder add up to
// |v - log10 p| < 2^-46 |log10 p|; the library's log10 is within a few ulps
// (2^-50) of log10 p. Adjacent doubles near v are at least 2^-54 |v| apart, so
// log10 p and the library's value lie within 2^9 doubles of v. single(v) is
// taken only when no single-precision rounding boundary (a midpoint between
// adjacent floats) lies within near_midpoint_doubles of v, a factor 16 to
// spare; otherwise, and for any p that is not a positive finite normal double,
// the library's log10 gives the value. That happens for about one value in
// 16000.
inline constexpr std::int64_t near_midpoint_doubles = 1 << 13;

// The fast value v above for both lanes of p (positive finite normal doubles;
// any other lane gives a meaningless value).
inline __m128d fast_log10_lanes(__m128d p)
{
    const __m128i bits = _mm_castpd_si128(p);
    // p = 2^k z: the low 52 bits of shifted are those of z above 0.75, and its
    // top 12 bits are k + 1023.
    const __m128i shifted = _mm_add_epi64(bits, _mm_set1_epi64x(0x0008000000000000));
    const __m128i z_above = _mm_and_si128(shifted, _mm_set1_epi64x(0x000FFFFFFFFFFFFF));
    // Exact: k + 1023 < 2^12, placed in the mantissa of 2^52.
    const __m128d k = _mm_sub_pd(
        _mm_castsi128_pd(_mm_or_si128(_mm_srli_epi64(shifted, 52), _mm_set1_epi64x(0x4330000000000000))),
        _mm_set1_pd(0x1p52 + 1023.0));

    // z rounded to the grid: the grid point c, point `index` of
    // log10_grid. f = z - c from the bits above 0.75 of both.
    const __m128i index = _mm_srli_epi64(
        _mm_add_epi64(z_above, _mm_set1_epi64x(std::int64_t(1) << (log10_grid_shift - 1))), log10_grid_shift);
    const __m128i base = _mm_set1_epi64x(0x3FE8000000000000);
    const __m128d f = _mm_sub_pd(_mm_castsi128_pd(_mm_add_epi64(z_above, base)),
                                 _mm_castsi128_pd(_mm_add_epi64(_mm_slli_epi64(index, log10_grid_shift), base)));
    const log10_grid_point& g0 = log10_grid[std::size_t(_mm_cvtsi128_si64(index))];
    const log10_grid_point& g1 = log10_grid[std::size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index)))];
    const __m128d inv_c = _mm_set_pd(g1.inv_c, g0.inv_c);
    const __m128d log10_c = _mm_set_pd(g1.log10_c, g0.log10_c);

    // (-1)^(j+1) / (j ln 10), j = 1 .. 5, each correctly rounded; in pairs
    // (Estrin's scheme), which shortens the chain of dependent operations.
    const __m128d u = _mm_mul_pd(f, inv_c);
    const __m128d u2 = _mm_mul_pd(u, u);
    const __m128d p12 = _mm_add_pd(_mm_set1_pd(0x1.bcb7b1526e50ep-2), _mm_mul_pd(_mm_set1_pd(-0x1.bcb7b1526e50ep-3), u));
    const __m128d p34 = _mm_add_pd(_mm_set1_pd(0x1.287a7636f435fp-3), _mm_mul_pd(_mm_set1_pd(-0x1.bcb7b1526e50ep-4), u));
    const __m128d p35 = _mm_add_pd(p34, _mm_mul_pd(_mm_set1_pd(0x1.63c62775250d8p-4), u2));
    const __m128d poly = _mm_mul_pd(_mm_add_pd(p12, _mm_mul_pd(p35, u2)), u);
    const __m128d log10_2 = _mm_set1_pd(0x1.34413509f79ffp-2);
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(k, log10_2), log10_c), poly);
}

// The lanes (bit 0 for lane 0, bit 1 for lane 1) in which single(v) might
// differ from single(log10(p)): v lies within near_midpoint_doubles of a float
// midpoint, or p is not a positive finite normal double.
inline int lanes_for_library(__m128d p, __m128d v)
{
    // Midpoints have the low 29 bits 2^28, and the bits of v count doubles
    // (in magnitude; the sign bit leaves the low bits alone): low halves.
    const __m128i offset = _mm_and_si128(
        _mm_add_epi64(_mm_castpd_si128(v), _mm_set1_epi64x(near_midpoint_doubles - (1 << 28))),
        _mm_set1_epi64x((1 << 29) - 1));
    const __m128i far = _mm_cmpgt_epi32(offset, _mm_set1_epi32(int(2 * near_midpoint_doubles)));
    // In the domain, the high half of the bits of p lies in [0x00100000,
    // 0x7FF00000): moved to the bottom of the signed range, below 0x7FE00000.
    const __m128i high = _mm_add_epi32(_mm_castpd_si128(p), _mm_set1_epi32(int(0x7FF00000)));
    const __m128i inside = _mm_cmpgt_epi32(_mm_set1_epi32(int(0x7FE00000 + 0x80000000u)), high);
    // (far 0, far 1, inside 0, inside 1): the fast value is good where all are set.
    const int good = _mm_movemask_ps(_mm_shuffle_ps(_mm_castsi128_ps(far), _mm_castsi128_ps(inside),
                                                    _MM_SHUFFLE(3, 1, 2, 0)));
    const int bad = ~good;
    return ((bad | (bad >> 2)) & 0b11);
}

// The two lowest floats are float(std::log10(p[0])) and float(std::log10(p[1])),
// bit for bit, for every p.
inline __m128 single_log10_lanes(__m128d p)
{
    const __m128d v = fast_log10_lanes(p);
    __m128 single = _mm_cvtpd_ps(v);
    if (const int lanes = lanes_for_library(p, v); lanes != 0) [[unlikely]] {
        alignas(16) double values[2];
        alignas(16) float results[4];
        _mm_store_pd(values, p);
        _mm_store_ps(results, single);
        for (int lane = 0; lane < 2; ++lane)
            if (lanes & (1 << lane)) results[lane] = float(std::log10(values[lane]));
        single = _mm_load_ps(results);
    }
    return single;
}

// float(std::log10(p0)) and float(std::log10(p1)), bit for bit, for every p.
inline float_pair single_log10_pair(double p0, double p1)
{
    const __m128 single = single_log10_lanes(_mm_set_pd(p1, p0));
    return {_mm_cvtss_f32(single), _mm_cvtss_f32(_mm_shuffle_ps(single, single, 1))};
}

}  // namespace bandlvl
