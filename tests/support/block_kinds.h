// Kinds of blocks on which a fast path and its literal twin must agree bit for bit.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "dsp/math_path.h"

namespace bandlvl_test {

// The paths compared with the literal one: the fast path in a build that has
// it, and the 4-lane one where the processor has it too.
inline std::vector<bandlvl::math_path> vector_paths()
{
    std::vector<bandlvl::math_path> paths;
    if (bandlvl::has_fast_math) paths.push_back(bandlvl::math_path::fast);
    if (bandlvl::has_wide_math()) paths.push_back(bandlvl::math_path::wide);
    return paths;
}

inline const char* path_name(bandlvl::math_path path)
{
    return path == bandlvl::math_path::wide ? "4 lanes" : path == bandlvl::math_path::fast ? "2 lanes" : "literal";
}

using block = std::vector<float>;

// The index of the first element whose bit pattern differs, or -1. Two NaNs
// count as the same: which NaN operand an operation passes on (and so the
// sign of a NaN of infinities) is the processor's and compiler's choice, even
// between two builds of the literal path; a block of 16-bit samples, windowed,
// never gets near the overflow that makes one.
inline int first_difference(const block& a, const block& b)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return int(i);
    }
    return -1;
}

struct block_kind {
    const char* name;
    int draws;  // blocks tried per size: more than one for random kinds
    // Element t of an n-point block; random draws come from the generator.
    std::function<float(int t, int n, std::mt19937& random)> value;
};

inline float hamming(int t, int n) { return float(0.54 - 0.46 * std::cos(6.283185307179586 * t / (n - 1))); }

// Random floats of any sign and of magnitudes from about 1e-30 to 1e30.
inline float any_magnitude(std::mt19937& random)
{
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-100, 100);
    std::bernoulli_distribution negative(0.5);
    // One draw after the other: the order of a call's arguments is the compiler's.
    const float m = mantissa(random);
    const float v = std::ldexp(m, exponent(random));
    return negative(random) ? -v : v;
}

inline const block_kind block_kinds[] = {
    {"windowed 16-bit samples", 8,
     [](int t, int n, std::mt19937& r) {
         return float(double(std::uniform_int_distribution<int>(-32768, 32767)(r)) * double(hamming(t, n)));
     }},
    {"full-scale alternating windowed", 1, [](int t, int n, std::mt19937&) { return (t % 2 ? -32767.0f : 32767.0f) * hamming(t, n); }},
    {"full-scale square", 1, [](int t, int n, std::mt19937&) { return t < n / 2 ? 32767.0f : -32768.0f; }},
    {"alternating signs", 1, [](int t, int, std::mt19937&) { return t % 2 ? -1.0f : 1.0f; }},
    {"impulse at 0", 1, [](int t, int, std::mt19937&) { return t == 0 ? 1.0f : 0.0f; }},
    {"impulse at n/2 + 1", 1, [](int t, int n, std::mt19937&) { return t == n / 2 + 1 ? -32768.0f : 0.0f; }},
    {"constant", 1, [](int, int, std::mt19937&) { return 3.0f; }},
    {"zeros", 1, [](int, int, std::mt19937&) { return 0.0f; }},
    {"negative zeros and zeros", 1, [](int t, int, std::mt19937&) { return t % 3 ? -0.0f : 0.0f; }},
    {"tiny normal values", 1, [](int t, int, std::mt19937&) { return std::ldexp(float(t % 7) - 3.0f, -120); }},
    {"any magnitude", 8, [](int, int, std::mt19937& r) { return any_magnitude(r); }},
    // Subnormal singles of both signs among the smallest normals: sums,
    // differences and twiddle terms with subnormal operands and results.
    {"subnormals", 4,
     [](int, int, std::mt19937& r) {
         return std::ldexp(float(std::uniform_int_distribution<int>(-(1 << 24), 1 << 24)(r)), -149);
     }},
    // Near the largest finite single: sums overflow to infinity, and later
    // stages meet infinities of both signs and their NaNs.
    {"near the largest finite", 4,
     [](int, int, std::mt19937& r) {
         const float m = std::uniform_real_distribution<float>(0.5f, 1.0f)(r);
         return std::bernoulli_distribution(0.5)(r) ? -m * FLT_MAX : m * FLT_MAX;
     }},
    // Even integers of 2^24 .. 2^25 (the singles there are 2 apart): half the
    // sums and differences of two fall exactly halfway between two singles.
    {"exact ties", 4,
     [](int, int, std::mt19937& r) {
         const float v = float(2 * std::uniform_int_distribution<int>(1 << 23, (1 << 24) - 1)(r));
         return std::bernoulli_distribution(0.5)(r) ? -v : v;
     }},
    {"uniform in [-1, 1)", 4, [](int, int, std::mt19937& r) { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(r); }},
};

// Calls check(n, m, kind, draw, ref, eval) for every size n = 2^m, m = first_m
// .. 12, every kind and every draw: two blocks of the same kind drawn apart (the
// evaluated one mirrored), so that a mix-up of the two shows.
template <class Check>
void for_each_block_pair(int first_m, Check&& check)
{
    for (int m = first_m; m <= 12; ++m) {
        const int n = 1 << m;
        std::mt19937 random{unsigned(n)};
        for (const block_kind& kind : block_kinds)
            for (int draw = 0; draw < kind.draws; ++draw) {
                block ref(static_cast<std::size_t>(n)), eval(static_cast<std::size_t>(n));
                for (int t = 0; t < n; ++t) ref[std::size_t(t)] = kind.value(t, n, random);
                for (int t = 0; t < n; ++t) eval[std::size_t(t)] = kind.value(n - 1 - t, n, random);
                check(n, m, kind, draw, ref, eval);
            }
    }
}

}  // namespace bandlvl_test
