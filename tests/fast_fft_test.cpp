// The fast and 4-lane transforms against real_fft, bit for bit, and the spectra of both paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dsp/math_path.h"

#if BANDLVL_VECTOR_MATH

#include "dsp/fast_fft.h"
#include "dsp/real_fft.h"
#include "dsp/frame_analysis.h"
#include "dsp/window.h"
#include "support/block_kinds.h"

using namespace bandlvl;
using namespace bandlvl_test;

namespace {

// Both blocks of a pair are of the same kind but drawn apart, so that a mix-up
// of the lanes shows.
TEST(FastFft, MatchesRealFftBitForBitOnEverySize)
{
    for_each_block_pair(1, [](int n, int m, const block_kind& kind, int draw, block ref, block eval) {
        SCOPED_TRACE(testing::Message() << kind.name << ", n = " << n << ", draw " << draw);
        block ref_expected = ref, eval_expected = eval;
        real_fft(ref_expected.data(), n, m);
        real_fft(eval_expected.data(), n, m);
        const fast_fft_plan plan(m);
        for (const math_path path : vector_paths()) {
            SCOPED_TRACE(path_name(path));
            block ref_fast = ref, eval_fast = eval;
#if BANDLVL_WIDE_MATH
            if (path == math_path::wide) wide_real_fft_pair(plan, ref_fast.data(), eval_fast.data());
#endif
            if (path == math_path::fast) fast_real_fft_pair(plan, ref_fast.data(), eval_fast.data());
            EXPECT_EQ(first_difference(ref_fast, ref_expected), -1);
            EXPECT_EQ(first_difference(eval_fast, eval_expected), -1);
        }
    });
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
        sample_block ref_literal{}, eval_literal{};
        compute_spectra(setup, ref_in.data(), eval_in.data(), ref_literal, eval_literal,
                        math_path::literal);
        const auto n = long(setup.size.n_fft);
        for (const math_path path : vector_paths()) {
            SCOPED_TRACE(path_name(path));
            sample_block ref_fast{}, eval_fast{};
            // Leftovers of an earlier frame must not leak into the zero fill.
            ref_fast.fill(1.0f);
            eval_fast.fill(-1.0f);
            compute_spectra(setup, ref_in.data(), eval_in.data(), ref_fast, eval_fast, path);
            EXPECT_EQ(first_difference(block(ref_fast.begin(), ref_fast.begin() + n),
                                       block(ref_literal.begin(), ref_literal.begin() + n)),
                      -1);
            EXPECT_EQ(first_difference(block(eval_fast.begin(), eval_fast.begin() + n),
                                       block(eval_literal.begin(), eval_literal.begin() + n)),
                      -1);
        }
    }
}

}  // namespace

#else

TEST(FastFft, NotInAScalarBuild) { GTEST_SKIP() << "a scalar build has no fast transform to compare"; }

#endif

// The path the analysis takes under the lane-width cap of this process's
// environment (the ctest entries with BANDLVL_MAX_LANES set run this too).
TEST(LaneCap, SelectsTheWidestPathUnderTheCap)
{
    using bandlvl::math_path;
    const char* cap = std::getenv("BANDLVL_MAX_LANES");
    const std::string text = cap ? cap : "";
    math_path expected = bandlvl::has_wide_math() ? math_path::wide
                         : bandlvl::has_fast_math ? math_path::fast
                                                  : math_path::literal;
    if (text == "2" && expected == math_path::wide) expected = math_path::fast;
    if (text == "1") expected = math_path::literal;
    EXPECT_EQ(bandlvl::selected_math_path(), expected) << "BANDLVL_MAX_LANES=" << text;
}
