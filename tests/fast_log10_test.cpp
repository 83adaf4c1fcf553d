// The fast log10 against float(std::log10(p)), bit for bit, and its error bound.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/math_path.h"

#if BANDLVL_VECTOR_MATH

#include "dsp/band_sets.h"
#include "dsp/bin_walk.h"
#include "dsp/frame_analysis.h"
#include "measures/fast_log10.h"
#include "measures/lsd.h"
#include "support/block_kinds.h"

using namespace bandlvl;

namespace {

using powers = std::vector<double>;

std::uint32_t float_bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Feeds every value through both lanes (pairing it with its neighbours) and
// expects the library's bits; names the first value that differs.
void expect_library_bits(const powers& ps)
{
    long differences = 0;
    double first = 0.0;
    for (std::size_t i = 0; i + 1 < ps.size(); ++i) {
        const float_pair fast = single_log10_pair(ps[i], ps[i + 1]);
        const bool ok0 = float_bits(fast.first) == float_bits(float(std::log10(ps[i])));
        const bool ok1 = float_bits(fast.second) == float_bits(float(std::log10(ps[i + 1])));
        if (!ok0 || !ok1) {
            if (differences == 0) first = ok0 ? ps[i + 1] : ps[i];
            ++differences;
        }
    }
    EXPECT_EQ(differences, 0) << "first at p = " << std::hexfloat << first;
}

#if BANDLVL_WIDE_MATH
// The same through the four lanes (each value in every lane position as the
// window slides): the library's bits, and the very fast values v of the two
// lanes, so that their error bound holds here too.
void expect_library_bits_in_four_lanes(const powers& ps)
{
    long differences = 0, other_values = 0;
    double first = 0.0;
    for (std::size_t i = 0; i + 3 < ps.size(); ++i) {
        float fast[4];
        double v[4];
        single_log10_of_four(ps.data() + i, fast, v);
        const lanes v01 = fast_log10_lanes(lanes{ps[i], ps[i + 1]});
        const lanes v23 = fast_log10_lanes(lanes{ps[i + 2], ps[i + 3]});
        const double v2[4] = {v01[0], v01[1], v23[0], v23[1]};
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const double p = ps[i + lane];
            if (float_bits(fast[lane]) != float_bits(float(std::log10(p)))) {
                if (differences++ == 0) first = p;
            }
            // Outside the domain v means nothing, in either width.
            if (p >= DBL_MIN && p <= DBL_MAX && std::bit_cast<std::uint64_t>(v[lane]) != std::bit_cast<std::uint64_t>(v2[lane]))
                ++other_values;
        }
    }
    EXPECT_EQ(differences, 0) << "first at p = " << std::hexfloat << first;
    EXPECT_EQ(other_values, 0);
}
#endif

// The largest relative error of the fast double value against the extended
// precision log10 (exact where that is 0), over every fourth pair of values.
double largest_relative_error(const powers& ps)
{
    double largest = 0.0;
    for (std::size_t i = 0; i + 1 < ps.size(); i += 8) {
        const lanes v = fast_log10_lanes(lanes{ps[i], ps[i + 1]});
        for (int lane = 0; lane < 2; ++lane) {
            const long double exact = std::log10(static_cast<long double>(ps[i + std::size_t(lane)]));
            const long double error = std::fabs(static_cast<long double>(v[lane]) - exact);
            if (exact == 0.0L) {
                EXPECT_EQ(v[lane], 0.0);
                continue;
            }
            largest = std::max(largest, double(error / std::fabs(exact)));
        }
    }
    return largest;
}

double random_finite_float(std::mt19937& random)
{
    for (;;) {
        const auto v = std::bit_cast<float>(std::uint32_t(random()));
        if (std::isfinite(v)) return v;
    }
}

// A double with a random mantissa and an exponent uniform in [lo, hi].
double random_double(std::mt19937_64& random, int lo, int hi)
{
    const std::uint64_t mantissa = random() >> 12;
    const double m = std::bit_cast<double>(0x3FF0000000000000u | mantissa);
    return std::ldexp(m, std::uniform_int_distribution<int>(lo, hi)(random));
}

// v and its neighbours up to `steps` doubles away on either side.
void add_neighbours(powers& ps, double v, int steps)
{
    double below = v, above = v;
    ps.push_back(v);
    for (int s = 0; s < steps; ++s) {
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, HUGE_VAL);
        ps.push_back(below);
        ps.push_back(above);
    }
}

double bin_power(double re, double im) { return re * re + im * im + 0.00001; }

// The bin power of two draws, drawn in this order whatever the compiler's order
// of a call's arguments, so that every build tests the same values.
template <class Draw>
double drawn_bin_power(Draw&& draw)
{
    const double re = draw();
    return bin_power(re, draw());
}

// The values that the tool takes logarithms of, and values chosen to sit where
// single(log10(p)) is hardest to get right.
struct power_set {
    const char* name;
    std::function<powers()> make;
};

const power_set power_sets[] = {
    {"bin powers of random floats of every magnitude",
     [] {
         std::mt19937 random(1);
         powers ps;
         for (int i = 0; i < 3'000'000; ++i) ps.push_back(drawn_bin_power([&] { return random_finite_float(random); }));
         return ps;
     }},
    {"bin powers of transforms of 16-bit samples",
     [] {
         std::mt19937 random(2);
         std::uniform_real_distribution<float> part(-1.4e8f, 1.4e8f);
         std::uniform_int_distribution<int> scale(0, 27);
         powers ps;
         for (int i = 0; i < 2'000'000; ++i)
             ps.push_back(drawn_bin_power([&] {
                 const float p = part(random);
                 return std::ldexp(p, -scale(random));
             }));
         return ps;
     }},
    {"log-uniform over the whole range",
     [] {
         std::mt19937_64 random(3);
         powers ps;
         for (int i = 0; i < 3'000'000; ++i) ps.push_back(random_double(random, -17, 256));
         return ps;
     }},
    {"next to the powers whose log10 is a float midpoint",
     [] {
         // F a float result (magnitudes 1e-15 .. 77, either sign), M the
         // midpoint above it, exact in double, and 10^M within an ulp or two.
         std::mt19937_64 random(4);
         std::uniform_real_distribution<double> magnitude(-15.0, std::log10(77.0));
         powers ps;
         for (int i = 0; i < 60'000; ++i) {
             float f = float(std::pow(10.0, magnitude(random)));
             if (random() % 2 && f <= 5.0f) f = -f;
             const double m = (double(f) + double(std::nextafter(f, HUGE_VALF))) / 2.0;
             add_neighbours(ps, std::pow(10.0, m), 24);
         }
         return ps;
     }},
    {"next to 1, where log10 is tiny",
     [] {
         powers ps;
         add_neighbours(ps, 1.0, 1'000'000);
         return ps;
     }},
    {"powers of ten and their neighbours",
     [] {
         powers ps;
         for (int k = -5; k <= 77; ++k)
             add_neighbours(ps, std::strtod(("1e" + std::to_string(k)).c_str(), nullptr), 2000);
         return ps;
     }},
    {"every grid point at every power of two, and their neighbours",
     [] {
         powers ps;
         for (int k = -17; k <= 256; ++k)
             for (int i = 0; i < n_log10_grid_points; ++i) {
                 const std::uint64_t c = 0x3FE8000000000000u + (std::uint64_t(i) << log10_grid_shift);
                 add_neighbours(ps, std::ldexp(std::bit_cast<double>(c), k), 8);
                 // The middle between two grid points, where z is rounded.
                 const std::uint64_t middle = c + (std::uint64_t(1) << (log10_grid_shift - 1));
                 add_neighbours(ps, std::ldexp(std::bit_cast<double>(middle), k), 8);
             }
         return ps;
     }},
    {"the smallest and the largest bin powers",
     [] {
         powers ps;
         add_neighbours(ps, bin_power(0.0f, 0.0f), 100'000);
         const double largest = bin_power(FLT_MAX, FLT_MAX);
         add_neighbours(ps, largest, 1000);
         add_neighbours(ps, bin_power(FLT_MAX, 0.0f), 1000);
         add_neighbours(ps, bin_power(FLT_TRUE_MIN, FLT_MIN), 1000);
         return ps;
     }},
    {"values the tool never produces, which go to the library",
     [] {
         const double inf = std::numeric_limits<double>::infinity();
         powers ps{0.0, -0.0, -1.0, -inf, inf, std::numeric_limits<double>::quiet_NaN(),
                   -std::numeric_limits<double>::quiet_NaN(), 0x1p-1074, 0x0.fffffffffffffp-1022,
                   DBL_MIN, DBL_MAX, 1e-300, 1e300, -1e-5, 0.5e-5};
         add_neighbours(ps, DBL_MIN, 100);
         add_neighbours(ps, DBL_MAX, 100);
         return ps;
     }},
};

TEST(FastLog10, SameBitsAsTheLibrary)
{
    for (const power_set& set : power_sets) {
        SCOPED_TRACE(set.name);
        expect_library_bits(set.make());
    }
}

TEST(FastLog10, FourLanesGiveTheSameBits)
{
#if BANDLVL_WIDE_MATH
    if (!has_wide_math()) GTEST_SKIP() << "this processor has no AVX2";
    for (const power_set& set : power_sets) {
        SCOPED_TRACE(set.name);
        expect_library_bits_in_four_lanes(set.make());
    }
#else
    GTEST_SKIP() << "this build has no 4-lane path";
#endif
}

// The bound on which the choice between fast and library value rests.
TEST(FastLog10, FastValueIsWithinItsErrorBound)
{
    for (const power_set& set : power_sets) {
        if (std::string(set.name).find("never") != std::string::npos) continue;
        SCOPED_TRACE(set.name);
        EXPECT_LT(largest_relative_error(set.make()), 0x1p-46);
    }
}

// The log-spectral distance takes its logarithms two bins at a time on the fast
// path and four or eight at a time on the 4-lane one: every start and stop band, odd and even bin counts, and the bins at 0
// and n_fft/2, against the literal path.
TEST(FastLog10, LogSpectralDistanceOfBothPathsAgrees)
{
    struct layout {
        float Fs;
        int n_fft;
        int band_set;
    };
    std::mt19937 random(6);
    std::uniform_real_distribution<float> value(-1e6f, 1e6f);
    for (const layout l : {layout{8000, 256, 0}, {16000, 512, 0}, {48000, 1024, 0}, {48000, 4096, 0},
                           {16000, 512, 1}, {32000, 1024, 3}}) {
        std::int16_t l_fft = std::int16_t(l.n_fft);
        const band_edge_set edges = select_band_set(l.band_set, l.Fs, l_fft).band_edges;
        const float bin_hz = float(double(l.Fs) / double(l.n_fft));
        std::vector<float> ref(std::size_t(l.n_fft)), eval(ref.size());
        for (int frame = 0; frame < 8; ++frame) {
            for (std::size_t i = 0; i < ref.size(); ++i) {
                // Silent, equal and scaled bins besides random ones.
                ref[i] = frame == 1 ? 0.0f : value(random) * float(i % 5);
                eval[i] = frame == 2 ? ref[i] : i % 7 == 0 ? ref[i] / 4 : value(random);
            }
            const frame_spectra spectra{ref.data(), eval.data(), l.n_fft, bin_hz};
            for (const int start : {0, 1, 2, 5, 12, 20, 21, 24})
                for (const int stop : {0, 3, 10, 24}) {
                    SCOPED_TRACE(testing::Message() << l.n_fft << " points, set " << l.band_set
                                                    << ", frame " << frame << ", bands " << start
                                                    << " to " << stop);
                    const auto measure = [&](math_path path, float (&sums)[2]) {
                        sums[0] = 1.5f;
                        sums[1] = 2.5f;
                        const bin_cursor cursor = start_bin_cursor(std::int16_t(start), edges, l.n_fft, bin_hz);
                        return measure_lsd(spectra, cursor, edges, std::int16_t(start),
                                           std::int16_t(stop), sums[0], sums[1], path);
                    };
                    float literal_sums[2], sums[2];
                    const frame_lsd literal = measure(math_path::literal, literal_sums);
                    for (const math_path path : bandlvl_test::vector_paths()) {
                        SCOPED_TRACE(bandlvl_test::path_name(path));
                        const frame_lsd lsd = measure(path, sums);
                        EXPECT_EQ(float_bits(lsd.frame_lsd_bin), float_bits(literal.frame_lsd_bin));
                        EXPECT_EQ(float_bits(lsd.frame_lsd_band), float_bits(literal.frame_lsd_band));
                        EXPECT_EQ(float_bits(sums[0]), float_bits(literal_sums[0]));
                        EXPECT_EQ(float_bits(sums[1]), float_bits(literal_sums[1]));
                    }
                }
        }
    }
}

// A longer sweep for a change to the fast log10: run with
// --gtest_also_run_disabled_tests --gtest_filter='*ManyMore*'.
TEST(FastLog10, DISABLED_ManyMoreRandomBinPowers)
{
    std::mt19937 random(5);
    for (int round = 0; round < 100; ++round) {
        powers ps;
        for (int i = 0; i < 10'000'000; ++i) ps.push_back(drawn_bin_power([&] { return random_finite_float(random); }));
        expect_library_bits(ps);
    }
}

}  // namespace

#else

TEST(FastLog10, NotInAScalarBuild) { GTEST_SKIP() << "a scalar build has no fast log10 to compare"; }

#endif
