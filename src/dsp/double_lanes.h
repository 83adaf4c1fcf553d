// Two doubles in one vector register, in the compiler's portable vector types.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "dsp/math_path.h"

#if !BANDLVL_VECTOR_MATH
#error "a scalar build compiles no vector code: double_lanes.h is for the fast path only"
#endif

namespace bandlvl {

// Each arithmetic operator on lanes is the IEEE double operation on each lane,
// as on a scalar double: SSE2 on x86-64, NEON on arm64, the vector facility or
// a pair of scalar instructions elsewhere. With -ffp-contract=off no product
// is fused into a sum. Element i lies at memory offset i on every byte order.
using lanes = double __attribute__((vector_size(16)));
using float_lanes = float __attribute__((vector_size(8)));
using four_floats = float __attribute__((vector_size(16)));
using bit_lanes = std::uint64_t __attribute__((vector_size(16)));

inline lanes both(double v) { return lanes{v, v}; }

// The conversions between two floats and two doubles: each float widened
// exactly, each double rounded to the nearest float, as float(double). GCC 12
// makes a scalar conversion of each lane of the portable form on x86-64 and
// arm64 (clang makes the one instruction), so there they are the one
// instruction of the intrinsic: cvtps2pd and cvtpd2ps, fcvtl and fcvtn.
#if defined(__SSE2__) && !defined(__clang__)
#define BANDLVL_LANE_CONVERSIONS 1  // SSE2
#elif defined(__aarch64__) && !defined(__clang__)
#define BANDLVL_LANE_CONVERSIONS 2  // NEON
#else
#define BANDLVL_LANE_CONVERSIONS 0  // portable
#endif

}  // namespace bandlvl

#if BANDLVL_LANE_CONVERSIONS == 1
#include <emmintrin.h>
#elif BANDLVL_LANE_CONVERSIONS == 2
#include <arm_neon.h>
#endif

namespace bandlvl {

// Two consecutive floats, widened.
inline lanes load_pair(const float* p)
{
#if BANDLVL_LANE_CONVERSIONS == 1
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
#elif BANDLVL_LANE_CONVERSIONS == 2
    return vcvt_f64_f32(vld1_f32(p));
#else
    float_lanes f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, lanes);
#endif
}

// Both lanes rounded to single precision and stored in p[0], p[1].
inline void store_pair(float* p, lanes v)
{
#if BANDLVL_LANE_CONVERSIONS == 1
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
#elif BANDLVL_LANE_CONVERSIONS == 2
    vst1_f32(p, vcvt_f32_f64(v));
#else
    const float_lanes f = __builtin_convertvector(v, float_lanes);
    std::memcpy(p, &f, sizeof f);
#endif
}

// The value of each lane once stored in a float.
inline lanes to_single(lanes v)
{
#if BANDLVL_LANE_CONVERSIONS == 1
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
#elif BANDLVL_LANE_CONVERSIONS == 2
    return vcvt_f64_f32(vcvt_f32_f64(v));
#else
    return __builtin_convertvector(__builtin_convertvector(v, float_lanes), lanes);
#endif
}

// The floats of two elements, and two doubles each rounded to the nearest
// float, as float(double), kept as two floats.
inline float_lanes load_floats(const float* p)
{
    float_lanes f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

inline void store_floats(float* p, float_lanes f) { std::memcpy(p, &f, sizeof f); }

inline float_lanes narrowed(lanes v)
{
#if BANDLVL_LANE_CONVERSIONS == 1
    const __m128 f = _mm_cvtpd_ps(v);
    float_lanes out;
    std::memcpy(&out, &f, sizeof out);
    return out;
#elif BANDLVL_LANE_CONVERSIONS == 2
    return std::bit_cast<float_lanes>(vcvt_f32_f64(v));
#else
    return __builtin_convertvector(v, float_lanes);
#endif
}

inline lanes load_lanes(const double* p)
{
    lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline lanes swapped(lanes v) { return __builtin_shufflevector(v, v, 1, 0); }
// (a[0], b[0]) and (a[1], b[1]).
inline lanes low_lanes(lanes a, lanes b) { return __builtin_shufflevector(a, b, 0, 2); }
inline lanes high_lanes(lanes a, lanes b) { return __builtin_shufflevector(a, b, 1, 3); }

inline bit_lanes bits_of(lanes v) { return std::bit_cast<bit_lanes>(v); }
inline lanes from_bits(bit_lanes b) { return std::bit_cast<lanes>(b); }
inline bit_lanes both_bits(std::uint64_t v) { return bit_lanes{v, v}; }

}  // namespace bandlvl
