// single(log10(p)) for two values at once, equal to the library's to the bit.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "dsp/math_path.h"

#if !BANDLVL_VECTOR_MATH
#error "a scalar build compiles no vector code: it takes the library's log10 of every bin power"
#endif
#include "dsp/double_lanes.h"
#if BANDLVL_WIDE_MATH
#include <immintrin.h>
#endif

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

// The polynomial of log10(1 + u) of every lane width: (-1)^(j+1) / (j ln 10),
// j = 1 .. 5, each correctly rounded, and log10(2).
inline constexpr double log10_poly_1 = 0x1.bcb7b1526e50ep-2;
inline constexpr double log10_poly_2 = -0x1.bcb7b1526e50ep-3;
inline constexpr double log10_poly_3 = 0x1.287a7636f435fp-3;
inline constexpr double log10_poly_4 = -0x1.bcb7b1526e50ep-4;
inline constexpr double log10_poly_5 = 0x1.63c62775250d8p-4;
inline constexpr double log10_of_2 = 0x1.34413509f79ffp-2;

// The fast value v above for both lanes of p (positive finite normal doubles;
// any other lane gives a meaningless value).
inline lanes fast_log10_lanes(lanes p)
{
    // p = 2^k z: the low 52 bits of shifted are those of z above 0.75, and its
    // top 12 bits are k + 1023.
    const bit_lanes shifted = bits_of(p) + both_bits(0x0008000000000000u);
    const bit_lanes z_above = shifted & both_bits(0x000FFFFFFFFFFFFFu);
    // Exact: k + 1023 < 2^12, placed in the mantissa of 2^52.
    const lanes k = from_bits((shifted >> 52) | both_bits(0x4330000000000000u)) - both(0x1p52 + 1023.0);

    // z rounded to the grid: the grid point c, point `index` of
    // log10_grid. f = z - c from the bits above 0.75 of both.
    const bit_lanes index = (z_above + both_bits(std::uint64_t(1) << (log10_grid_shift - 1))) >> log10_grid_shift;
    const bit_lanes base = both_bits(0x3FE8000000000000u);
    const lanes f = from_bits(z_above + base) - from_bits((index << log10_grid_shift) + base);
    const log10_grid_point& g0 = log10_grid[std::size_t(index[0])];
    const log10_grid_point& g1 = log10_grid[std::size_t(index[1])];
    const lanes inv_c{g0.inv_c, g1.inv_c};
    const lanes log10_c{g0.log10_c, g1.log10_c};

    // In pairs (Estrin's scheme), which shortens the chain of dependent operations.
    const lanes u = f * inv_c;
    const lanes u2 = u * u;
    const lanes p12 = both(log10_poly_1) + both(log10_poly_2) * u;
    const lanes p34 = both(log10_poly_3) + both(log10_poly_4) * u;
    const lanes p35 = p34 + both(log10_poly_5) * u2;
    const lanes poly = (p12 + p35 * u2) * u;
    const lanes log10_2 = both(log10_of_2);
    return (k * log10_2 + log10_c) + poly;
}

// The top bit of each lane is set where single(v) might differ from
// single(log10(p)): v lies within near_midpoint_doubles of a float midpoint, or
// p is not a positive finite normal double. The other bits mean nothing. Only
// additions, masks and shifts on 64-bit lanes, which every vector unit has.
inline bit_lanes lanes_for_library(lanes p, lanes v)
{
    // Midpoints have the low 29 bits 2^28, and the bits of v count doubles
    // (in magnitude; the sign bit leaves the low bits alone). offset < 2^29,
    // and it is near when offset <= 2 near_midpoint_doubles, that is when
    // offset - (2 near_midpoint_doubles + 1) wraps below 0.
    const bit_lanes offset = (bits_of(v) + both_bits(std::uint64_t(near_midpoint_doubles) - (1u << 28))) &
                             both_bits((1u << 29) - 1);
    const bit_lanes near = offset - both_bits(std::uint64_t(2 * near_midpoint_doubles + 1));
    // In the domain, the bits of p lie in [0x0010000000000000,
    // 0x7FF0000000000000): d = bits - 0x0010000000000000 is below
    // 0x7FE0000000000000, so neither d nor d + 0x0020000000000000 reaches 2^63.
    const bit_lanes d = bits_of(p) - both_bits(0x0010000000000000u);
    const bit_lanes outside = d | (d + both_bits(0x0020000000000000u));
    return near | outside;
}

// Whether either lane of lanes_for_library's result is set.
inline bool any_lane(bit_lanes flags) { return ((flags[0] | flags[1]) >> 63) != 0; }

// float(std::log10(p[0])) and float(std::log10(p[1])), bit for bit, for every
// p, each widened back to double.
inline lanes single_log10_lanes(lanes p)
{
    const lanes v = fast_log10_lanes(p);
    lanes single = to_single(v);
    if (const bit_lanes library = lanes_for_library(p, v); any_lane(library)) [[unlikely]] {
        for (int lane = 0; lane < 2; ++lane)
            if (library[lane] >> 63) single[lane] = double(float(std::log10(p[lane])));
    }
    return single;
}

// float(std::log10(p0)) and float(std::log10(p1)), bit for bit, for every p.
inline float_pair single_log10_pair(double p0, double p1)
{
    const lanes single = single_log10_lanes(lanes{p0, p1});
    return {float(single[0]), float(single[1])};
}

#if BANDLVL_WIDE_MATH
// The same in four lanes with AVX2, the same operations on each lane, so the
// same v; for callers under target("avx2") on a processor that has it.

BANDLVL_AVX2 inline __m256i four_bits(std::uint64_t v) { return _mm256_set1_epi64x(std::int64_t(v)); }

BANDLVL_AVX2 inline __m256d fast_log10_four(__m256d p)
{
    const __m256i shifted = _mm256_add_epi64(_mm256_castpd_si256(p), four_bits(0x0008000000000000u));
    const __m256i z_above = _mm256_and_si256(shifted, four_bits(0x000FFFFFFFFFFFFFu));
    const __m256d k = _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(shifted, 52),
                                                          four_bits(0x4330000000000000u))) -
                      _mm256_set1_pd(0x1p52 + 1023.0);

    const __m256i index = _mm256_srli_epi64(
        _mm256_add_epi64(z_above, four_bits(std::uint64_t(1) << (log10_grid_shift - 1))), log10_grid_shift);
    const __m256i base = four_bits(0x3FE8000000000000u);
    const __m256d f = _mm256_castsi256_pd(_mm256_add_epi64(z_above, base)) -
                      _mm256_castsi256_pd(_mm256_add_epi64(_mm256_slli_epi64(index, log10_grid_shift), base));
    // The grid points of the four lanes, (1/c, log10 c) each, into one vector
    // of 1/c and one of log10 c.
    const __m128i index_lo = _mm256_castsi256_si128(index);
    const __m128i index_hi = _mm256_extracti128_si256(index, 1);
    const auto point = [](std::int64_t i) {
        return _mm_load_pd(&log10_grid[std::size_t(i)].inv_c);
    };
    const __m256d g02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(point(_mm_cvtsi128_si64(index_lo))),
                                             point(_mm_cvtsi128_si64(index_hi)), 1);
    const __m256d g13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(point(_mm_extract_epi64(index_lo, 1))),
                                             point(_mm_extract_epi64(index_hi, 1)), 1);
    const __m256d inv_c = _mm256_unpacklo_pd(g02, g13);
    const __m256d log10_c = _mm256_unpackhi_pd(g02, g13);

    const __m256d u = f * inv_c;
    const __m256d u2 = u * u;
    const __m256d p12 = _mm256_set1_pd(log10_poly_1) + _mm256_set1_pd(log10_poly_2) * u;
    const __m256d p34 = _mm256_set1_pd(log10_poly_3) + _mm256_set1_pd(log10_poly_4) * u;
    const __m256d p35 = p34 + _mm256_set1_pd(log10_poly_5) * u2;
    const __m256d poly = (p12 + p35 * u2) * u;
    return (k * _mm256_set1_pd(log10_of_2) + log10_c) + poly;
}

// lanes_for_library in four lanes: the top bit of a lane is set where the
// library's value is needed.
BANDLVL_AVX2 inline __m256i four_for_library(__m256d p, __m256d v)
{
    const __m256i offset = _mm256_and_si256(
        _mm256_add_epi64(_mm256_castpd_si256(v), four_bits(std::uint64_t(near_midpoint_doubles) - (1u << 28))),
        four_bits((1u << 29) - 1));
    const __m256i near = _mm256_sub_epi64(offset, four_bits(std::uint64_t(2 * near_midpoint_doubles + 1)));
    const __m256i d = _mm256_sub_epi64(_mm256_castpd_si256(p), four_bits(0x0010000000000000u));
    const __m256i outside = _mm256_or_si256(d, _mm256_add_epi64(d, four_bits(0x0020000000000000u)));
    return _mm256_or_si256(near, outside);
}

// Which lanes of four_for_library's result are set, one bit per lane.
BANDLVL_AVX2 inline int four_lanes_set(__m256i flags) { return _mm256_movemask_pd(_mm256_castsi256_pd(flags)); }

BANDLVL_AVX2 inline __m256d four_to_single(__m256d v) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(v)); }

// single(log10(p)) of each lane, widened: the fast value where it can be
// trusted, the library's elsewhere.
BANDLVL_AVX2 inline __m256d single_log10_four(__m256d p)
{
    const __m256d v = fast_log10_four(p);
    __m256d single = four_to_single(v);
    if (const int library = four_lanes_set(four_for_library(p, v)); library != 0) [[unlikely]] {
        alignas(32) double ps[4], out[4];
        _mm256_store_pd(ps, p);
        _mm256_store_pd(out, single);
        for (int lane = 0; lane < 4; ++lane)
            if (library >> lane & 1) out[lane] = double(float(std::log10(ps[lane])));
        single = _mm256_load_pd(out);
    }
    return single;
}

// float(std::log10(p[i])) for i = 0 .. 3 into out, bit for bit, for every p;
// and the fast values v of the four lanes into v. Only where has_wide_math().
BANDLVL_AVX2 inline void single_log10_of_four(const double* p, float* out, double* v)
{
    const __m256d lanes4 = _mm256_loadu_pd(p);
    _mm_storeu_ps(out, _mm256_cvtpd_ps(single_log10_four(lanes4)));
    _mm256_storeu_pd(v, fast_log10_four(lanes4));
}
#endif

}  // namespace bandlvl
