// Which of two computations of the same bits the analysis runs.
#pragma once

// BANDLVL_VECTOR_MATH is 1 when this build holds the fast path, whose 2-lane
// double operations are written with the compiler's portable vector types
// (GCC and Clang, on every processor they target), and 0 in a scalar build:
// configured with BANDLVL_LITERAL_MATH, or a compiler without those types. A
// scalar build compiles no vector code: every header that holds some
// (double_lanes.h, fast_fft.h, fast_log10.h) stops with #error when this is 0.
#if defined(BANDLVL_LITERAL_MATH) || !(defined(__GNUC__) || defined(__clang__))
#define BANDLVL_VECTOR_MATH 0
#else
#define BANDLVL_VECTOR_MATH 1
#endif

namespace bandlvl {

// literal: real_fft with cos and sin per butterfly, the library's log10 for
// every bin power, and each sum on one spectrum after the other; fast: the
// tables of fast_fft.h, the checked log10 of fast_log10.h, and both spectra in
// the two lanes of one vector. Every fast site does the double operations of
// its literal twin in the same order, so both give every value to the same
// bit; the literal path is the reference the fast one is tested against.
enum class math_path { literal, fast };

// Whether this build holds the fast path at all.
inline constexpr bool has_fast_math = BANDLVL_VECTOR_MATH != 0;

// The path a build takes.
inline constexpr math_path build_math_path = has_fast_math ? math_path::fast : math_path::literal;

}  // namespace bandlvl
