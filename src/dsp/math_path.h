// Which of the computations of the same bits the analysis runs.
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

// BANDLVL_WIDE_MATH is 1 when the build also holds the 4-lane path: AVX2
// functions (under a target attribute, so the rest of the binary needs no
// more than x86-64's SSE2) taken only on a processor that has AVX2.
#if BANDLVL_VECTOR_MATH && defined(__x86_64__)
#define BANDLVL_WIDE_MATH 1
// The attribute of every function of the 4-lane path: AVX2 instructions, and
// still no fused multiply-add.
#define BANDLVL_AVX2 __attribute__((target("avx2")))
#else
#define BANDLVL_WIDE_MATH 0
#endif

namespace bandlvl {

// literal: real_fft with cos and sin per butterfly, the library's log10 for
// every bin power, and each sum on one spectrum after the other; fast: the
// tables of fast_fft.h, the checked log10 of fast_log10.h, and both spectra in
// the two lanes of one vector; wide: the same tables and log10 in four double
// lanes (AVX2), two butterflies or four bins of each spectrum at once, with
// the 2-lane sites where there is nothing wider. Every fast and wide site does
// the double operations of its literal twin in the same order, so all give
// every value to the same bit; the literal path is the reference the others
// are tested against. A path a build or processor lacks falls back to the
// next narrower one.
enum class math_path { literal, fast, wide };

// Whether this build holds the fast path at all.
inline constexpr bool has_fast_math = BANDLVL_VECTOR_MATH != 0;

// Whether this build and this processor can take the 4-lane path.
bool has_wide_math();

// The widest path of this build and processor, capped by the environment
// variable BANDLVL_MAX_LANES (1: literal, 2: fast, 4: wide; unset or any other
// value: no cap). Read once, at the first call, then the same for the process.
math_path selected_math_path();

}  // namespace bandlvl
