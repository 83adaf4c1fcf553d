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

// Two consecutive floats, each widened exactly.
inline lanes load_pair(const float* p)
{
    float_lanes f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, lanes);
}

// Each lane rounded to single precision (to nearest, as float(double)).
inline float_lanes to_floats(lanes v) { return __builtin_convertvector(v, float_lanes); }

inline void store_pair(float* p, lanes v)
{
    const float_lanes f = to_floats(v);
    std::memcpy(p, &f, sizeof f);
}

// The value of each lane once stored in a float.
inline lanes to_single(lanes v) { return __builtin_convertvector(to_floats(v), lanes); }

inline lanes load_lanes(const double* p)
{
    lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline lanes swapped(lanes v) { return __builtin_shufflevector(v, v, 1, 0); }

inline bit_lanes bits_of(lanes v) { return std::bit_cast<bit_lanes>(v); }
inline lanes from_bits(bit_lanes b) { return std::bit_cast<lanes>(b); }
inline bit_lanes both_bits(std::uint64_t v) { return bit_lanes{v, v}; }

}  // namespace bandlvl
