// The fast transform against real_fft, bit for bit, and the spectra of both paths.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dsp/fast_fft.h"
#include "dsp/real_fft.h"
#include "dsp/frame_analysis.h"
#include "dsp/window.h"

using namespace bandlvl;

namespace {

using block = std::vector<float>;

// The index of the first element whose bit pattern differs, or -1.
int first_difference(const block& a, const block& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return int(i);
    return -1;
}

struct block_kind {
    const char* name;
    int draws;  // blocks tried per size: more than one for random kinds
    // Element t of an n-point block; random draws come from the generator.
    std::function<float(int t, int n, std::mt19937& random)> value;
};

float hamming(int t, int n) { return float(0.54 - 0.46 * std::cos(6.283185307179586 * t / (n - 1))); }

// Random floats of any sign and of magnitudes from about 1e-30 to 1e30.
float any_magnitude(std::mt19937& random)
{
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-100, 100);
    std::bernoulli_distribution negative(0.5);
    const float v = std::ldexp(mantissa(random), exponent(random));
    return negative(random) ? -v : v;
}

const block_kind kinds[] = {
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
    {"uniform in [-1, 1)", 4, [](int, int, std::mt19937& r) { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(r); }},
};

// Both blocks of a pair are of the same kind but drawn apart, so that a mix-up
// of the lanes shows.
TEST(FastFft, MatchesRealFftBitForBitOnEverySize)
{
    for (int m = 1; m <= 12; ++m) {
        const int n = 1 << m;
        const fast_fft_plan plan(m);
        std::mt19937 random{unsigned(n)};
        for (const block_kind& kind : kinds) for (int draw = 0; draw < kind.draws; ++draw) {
            SCOPED_TRACE(testing::Message() << kind.name << ", n = " << n << ", draw " << draw);
            block ref(static_cast<std::size_t>(n)), eval(static_cast<std::size_t>(n));
            for (int t = 0; t < n; ++t) ref[std::size_t(t)] = kind.value(t, n, random);
            for (int t = 0; t < n; ++t) eval[std::size_t(t)] = kind.value(n - 1 - t, n, random);
            block ref_expected = ref, eval_expected = eval;
            real_fft(ref_expected.data(), n, m);
            real_fft(eval_expected.data(), n, m);
            fast_real_fft_pair(plan, ref.data(), eval.data());
            EXPECT_EQ(first_difference(ref, ref_expected), -1);
            EXPECT_EQ(first_difference(eval, eval_expected), -1);
        }
    }
}

// The same sign convention and layout as real_fft's worked example.
TEST(FastFft, PackedLayoutOfASmallBlock)
{
    block ref{0, 1, 0, 0}, eval{1, 2, 3, 4};
    fast_real_fft_pair(fast_fft_plan(2), ref.data(), eval.data());
    EXPECT_EQ(ref, (block{1, 0, -1, -1}));
    EXPECT_EQ(eval, (block{10, -2, -2, 2}));
}

// Window lengths that leave every kind of tail: none, odd, a single point, and
// the default lengths of the four rates.
TEST(FastFft, SpectraOfBothPathsAgreeForEveryWindowLength)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (const int l : {2, 3, 4, 5, 7, 160, 255, 256, 257, 320, 640, 959, 960, 2049, 4095, 4096}) {
        SCOPED_TRACE(testing::Message() << "l_fft = " << l);
        const spectral_setup setup = make_spectral_setup(std::int16_t(l), 16000.0f);
        block ref_in(static_cast<std::size_t>(l)), eval_in(static_cast<std::size_t>(l));
        for (float& v : ref_in) v = float(sample(random));
        for (float& v : eval_in) v = float(sample(random));
        sample_block ref_fast{}, eval_fast{}, ref_literal{}, eval_literal{};
        // Leftovers of an earlier frame must not leak into the zero fill.
        ref_fast.fill(1.0f);
        eval_fast.fill(-1.0f);
        compute_spectra(setup, ref_in.data(), eval_in.data(), ref_fast, eval_fast, math_path::fast);
        compute_spectra(setup, ref_in.data(), eval_in.data(), ref_literal, eval_literal,
                        math_path::literal);
        const auto n = std::size_t(setup.size.n_fft);
        EXPECT_EQ(first_difference(block(ref_fast.begin(), ref_fast.begin() + long(n)),
                                   block(ref_literal.begin(), ref_literal.begin() + long(n))),
                  -1);
        EXPECT_EQ(first_difference(block(eval_fast.begin(), eval_fast.begin() + long(n)),
                                   block(eval_literal.begin(), eval_literal.begin() + long(n))),
                  -1);
    }
}

}  // namespace
