// The choice of the computation path: processor check and lane-width cap, once per process.
#include "dsp/math_path.h"

#include <cstdlib>
#include <cstring>

namespace bandlvl {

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
