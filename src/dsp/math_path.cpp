// The choice of the computation path: processor check and lane-width cap, once per process.
#include "dsp/math_path.h"

#include <cfloat>

#include <cstdlib>
#include <cstring>

#include "dsp/single_ops.h"

namespace bandlvl {

bool subnormals_kept()
{
    // volatile: evaluated at run time, in this thread's floating-point environment.
    volatile float smallest_normal = FLT_MIN;
    volatile float smallest_subnormal = FLT_TRUE_MIN;
    const float half_normal = smallest_normal * 0.5f;     // subnormal result
    const float doubled = smallest_subnormal * 2.0f;      // subnormal operand
    return half_normal != 0.0f && doubled == 2.0f * FLT_TRUE_MIN;
}

bool has_wide_math()
{
#if BANDLVL_WIDE_MATH
    // Also false where the operating system does not keep the 256-bit registers.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

namespace {

math_path widest_allowed()
{
    int cap = 4;
    if (const char* text = std::getenv("BANDLVL_MAX_LANES")) {
        if (std::strcmp(text, "1") == 0) cap = 1;
        if (std::strcmp(text, "2") == 0) cap = 2;
    }
    if (cap >= 4 && has_wide_math()) return math_path::wide;
    if (cap >= 2 && has_fast_math) return math_path::fast;
    return math_path::literal;
}

}  // namespace

math_path selected_math_path()
{
    static const math_path path = widest_allowed();
    return path;
}

}  // namespace bandlvl
