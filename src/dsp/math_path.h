// Which of two computations of the same bits the analysis runs.
#pragma once

namespace bandlvl {

// literal: real_fft with cos and sin per butterfly, and the library's log10 for
// every bin power; fast: the tables of fast_fft.h and the checked log10 of
// fast_log10.h. Both give every value to the same bit; the literal path is the
// reference the fast one is tested against.
enum class math_path { literal, fast };

// The path a build takes, chosen by the CMake option BANDLVL_LITERAL_MATH.
#if defined(BANDLVL_LITERAL_MATH)
inline constexpr math_path build_math_path = math_path::literal;
#else
inline constexpr math_path build_math_path = math_path::fast;
#endif

}  // namespace bandlvl
