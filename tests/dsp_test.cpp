// Band sets, window, transform size, bin walk and the real FFT.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/band_sets.h"
#include "dsp/bin_walk.h"
#include "dsp/real_fft.h"
#include "dsp/window.h"

using namespace bandlvl;

namespace {

// Takes the block by value, so real_fft overwrites this copy in place and the caller's input
// survives for comparison.
std::vector<float> transformed(std::vector<float> x)
{
    // Finds m with 2^m equal to the block length, for example 3 for 8 points. The length must be a
    // power of two: for 6 points m would also be 3, and real_fft would be told two sizes that
    // disagree.
    int m = 0;
    while ((1 << m) < int(x.size())) ++m;
    real_fft(x.data(), int(x.size()), m);
    return x;
}

TEST(RealFft, WorkedExamples)
{
    struct example {
        std::vector<float> in, out;
    };
    // The packed layout keeps Re X[k] at index k for 0 to n/2 and Im X[k] at n - k. For {1, 2, 3,
    // 4}, X[1] = -2 + 2i, so -2 lands at index 1 and +2 at index 3. For {0, 1, 0, 0}, X[1] = -i
    // gives the -1 at index 3, which fixes the sign of the exponent as negative.
    const example examples[] = {
        {{3, 5}, {8, -2}},
        {{0, 1, 0, 0}, {1, 0, -1, -1}},
        {{1, 2, 3, 4}, {10, -2, -2, 2}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {36, -4, -4, -4, -4, 1.656854f, 4, 9.656854f}},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(testing::Message() << "n = " << e.in.size());
        const std::vector<float> out = transformed(e.in);
        // Floats near 9.656854 lie about 1e-6 apart, so the tolerance allows roughly two steps
        // there.
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], e.out[i], 2e-6) << i;
    }
}

TEST(RealFft, ImpulseConstantAndOnePeriod)
{
    for (int n = 4; n <= 4096; n *= 2) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        std::vector<float> impulse(std::size_t(n), 0.0f);
        impulse[0] = 1.0f;
        impulse = transformed(impulse);
        // An impulse at time 0 has spectrum 1 in all bins: n/2 + 1 real slots hold 1 and the
        // imaginary slots above them hold 0. The comparison is exact, with no allowance for
        // rounding.
        for (int i = 0; i < n; ++i) EXPECT_EQ(impulse[std::size_t(i)], i <= n / 2 ? 1.0f : 0.0f) << i;

        std::vector<float> constant = transformed(std::vector<float>(std::size_t(n), 3.0f));
        // The sum 3n is at most 12288, which a float holds exactly, and the other bins must cancel
        // to zero exactly.
        EXPECT_EQ(constant[0], 3.0f * float(n));
        for (int i = 1; i < n; ++i) EXPECT_EQ(constant[std::size_t(i)], 0.0f) << i;

        // One full period puts all the energy in bin 1. With the negative exponent the sine gives
        // Im X[1] = -n/2, stored at index n - 1, and the cosine gives Re X[1] = n/2 at index 1.
        std::vector<float> sine(static_cast<std::size_t>(n)), cosine(static_cast<std::size_t>(n));
        for (int t = 0; t < n; ++t) {
            sine[std::size_t(t)] = float(std::sin(2 * M_PI * t / n));
            cosine[std::size_t(t)] = float(std::cos(2 * M_PI * t / n));
        }
        sine = transformed(sine);
        cosine = transformed(cosine);
        EXPECT_NEAR(sine[std::size_t(n - 1)], -n / 2.0, 1e-4 * n);
        EXPECT_NEAR(cosine[1], n / 2.0, 1e-4 * n);
        for (int i = 0; i < n - 1; ++i) EXPECT_NEAR(sine[std::size_t(i)], 0.0, 1e-4 * n) << i;
    }
}

// Against a direct DFT in double: the packed layout, the sign convention and
// accuracy within single-precision rounding for every transform size.
TEST(RealFft, MatchesDirectDftInDouble)
{
    // The fixed seed repeats the same inputs on each run; one generator runs on through the sizes,
    // so the blocks are drawn apart.
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> sample(-32768.0f, 32767.0f);
    for (int n = 4; n <= 4096; n *= 2) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        std::vector<float> x(static_cast<std::size_t>(n));
        for (float& v : x) v = sample(random);
        const std::vector<float> out = transformed(x);
        double energy = 0.0;
        for (const float v : x) energy += double(v) * v;
        // The square root of energy * n is the largest magnitude a bin can reach (Cauchy-Schwarz),
        // and log2(n) lets the error grow with the number of halvings. Four samples of 1 would
        // give 1e-6 * 4 * 2 = 8e-6.
        const double tolerance = 1e-6 * std::sqrt(energy * n) * std::log2(n);
        for (int k = 0; k <= n / 2; ++k) {
            double re = 0.0, im = 0.0;
            for (int t = 0; t < n; ++t) {
                const double angle = 2.0 * M_PI * double(k) * t / n;
                re += double(x[std::size_t(t)]) * std::cos(angle);
                // Subtracting the sine term matches the exponent -i * angle.
                im -= double(x[std::size_t(t)]) * std::sin(angle);
            }
            EXPECT_NEAR(out[std::size_t(k)], re, tolerance) << "Re " << k;
            // Bins 0 and n/2 of a real signal have no imaginary part, and the layout has no slot
            // for one: index n - 0 is past the end, and n - n/2 holds Re X[n/2].
            if (k > 0 && k < n / 2) {
                EXPECT_NEAR(out[std::size_t(n - k)], im, tolerance) << "Im " << k;
            }
        }
    }
}

TEST(Window, ShortWindowsAndFirstPoint)
{
    sample_block w{};
    // The values follow 0.54 - 0.46 cos(2 pi i / (length - 1)). With length 4, point 1 has cos(120
    // degrees) = -0.5, hence 0.77; dividing by the length instead would break the equal end
    // points.
    make_hamming_window(4, w);
    EXPECT_NEAR(w[0], 0.08, 1e-7);
    EXPECT_NEAR(w[1], 0.77, 1e-7);
    EXPECT_NEAR(w[2], 0.77, 1e-7);
    EXPECT_NEAR(w[3], 0.08, 1e-7);
    make_hamming_window(5, w);
    const double five[] = {0.08, 0.54, 1.0, 0.54, 0.08};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[std::size_t(i)], five[i], 1e-7) << i;
    for (const int length : {4, 160, 255, 320, 960, 4096}) {
        make_hamming_window(std::int16_t(length), w);
        // An exact comparison: the single-precision result for the first point is not the float
        // nearest to 0.08.
        EXPECT_EQ(w[0], 0.08000001f) << length;
    }
}

// Computed point by point, the single-precision window is not symmetric bit for
// bit: a window built by mirroring one half differs from it.
TEST(Window, IsNotMirroredFromOneHalf)
{
    sample_block w{};
    make_hamming_window(320, w);
    int asymmetric = 0;
    for (int i = 0; i < 160; ++i) asymmetric += w[std::size_t(i)] != w[std::size_t(319 - i)];
    EXPECT_GT(asymmetric, 0);
    // With an even length the peak falls between points 159 and 160, so the middle value is about
    // 0.99998 and not exactly 1.
    EXPECT_NEAR(w[159], 1.0, 1e-4);
}

TEST(TransformSize, SmallestPowerOfTwoNotBelowTheWindow)
{
    struct example {
        std::int16_t l_fft;
        int m_fft, n_fft;
    };
    // Covers both sides of a boundary: 256 points fit a transform of 256, while 257 need m_fft = 9
    // and 512 points.
    for (const example e : {example{160, 8, 256}, {256, 8, 256}, {257, 9, 512}, {4, 2, 4}, {5, 3, 8},
                            {2049, 12, 4096}, {4096, 12, 4096}, {2, 1, 2}, {3, 2, 4}}) {
        const fft_size size = choose_fft_size(e.l_fft, 8000.0f);
        EXPECT_EQ(size.m_fft, e.m_fft) << e.l_fft;
        EXPECT_EQ(size.n_fft, e.n_fft) << e.l_fft;
    }
    for (int l = 2049; l <= 4096; ++l) EXPECT_EQ(choose_fft_size(std::int16_t(l), 8000.0f).n_fft, 4096);
    struct rate {
        float Fs;
        std::int16_t l_fft;
        int n_fft;
        float bin_hz;
    };
    // The windows last 20 ms at the four rates, and bin_hz is Fs / n_fft. At 48000 Hz, 960 points
    // need 1024, giving 46.875 Hz; these quotients are exact in a float, so equality is a fair
    // check.
    for (const rate r : {rate{8000, 160, 256, 31.25f}, {16000, 320, 512, 31.25f},
                         {32000, 640, 1024, 31.25f}, {48000, 960, 1024, 46.875f}}) {
        const fft_size size = choose_fft_size(r.l_fft, r.Fs);
        EXPECT_EQ(size.n_fft, r.n_fft);
        EXPECT_EQ(size.bin_hz, r.bin_hz);
    }
}

TEST(BandSets, ClampToHalfTheRate)
{
    struct example {
        int set;
        float Fs;
        std::vector<float> expected;  // the set's entries before its end
    };
    // Edges above Fs/2 are clamped and kept as repeats, not dropped, so band numbers stay the same
    // at all rates. At 8000 Hz the set 0 edges from index 17 on are all 4000.
    const example examples[] = {
        {0, 8000, {100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000, 2320, 2700,
                   3150, 3700, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000}},
        {0, 16000, {100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000, 2320, 2700,
                    3150, 3700, 4400, 5300, 6400, 7700, 8000, 8000, 8000, 8000}},
        {0, 32000, {100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000, 2320, 2700,
                    3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 16000}},
        {0, 48000, {100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000, 2320, 2700,
                    3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 24000}},
        {1, 8000, {4000, 4000, 4000, 4000}},
        {1, 48000, {4000, 8000, 16000, 24000}},
        {2, 16000, {100, 4000, 7500, 8000, 8000, 8000, 8000}},
        {3, 32000, {100, 4000, 8000, 14000, 15000, 16000, 16000}},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(testing::Message() << "set " << e.set << " at " << e.Fs);
        // A fiftieth of the rate is long enough for a first edge of 100 Hz, so the window must
        // come back unraised.
        std::int16_t l_fft = std::int16_t(e.Fs / 50);
        const band_set_choice choice = select_band_set(e.set, e.Fs, l_fft);
        ASSERT_EQ(choice.status, band_set_status::ok);
        EXPECT_FALSE(choice.l_fft_raised);
        // Entries past the set's own length must read 0, which a band edge never is here.
        for (std::size_t i = 0; i < 25; ++i)
            EXPECT_EQ(choice.band_edges[i], i < e.expected.size() ? e.expected[i] : 0.0f) << i;
    }
}

TEST(BandSets, ShortWindowIsRaisedToResolveTheFirstBand)
{
    struct example {
        int set;
        float Fs;
        std::int16_t l_fft, expected;
    };
    // The expected minimum is 2 * Fs / first edge: 2 * 8000 / 100 = 160 for set 0, and 2 * 48000 /
    // 4000 = 24 for set 1. Windows at or above it keep their length.
    const example examples[] = {
        {0, 8000, 128, 160}, {0, 8000, 150, 160}, {0, 8000, 200, 200}, {0, 8000, 4096, 4096},
        {0, 48000, 100, 960}, {0, 16000, 320, 320}, {2, 32000, 1, 640},
        {1, 8000, 3, 4},     {1, 16000, 7, 8},     {1, 32000, 15, 16}, {1, 48000, 23, 24},
        {1, 48000, 24, 24},  {1, 8000, 1, 4},
    };
    for (const example& e : examples) {
        const band_set_choice choice = select_band_set(e.set, e.Fs, e.l_fft);
        EXPECT_EQ(choice.l_fft, e.expected) << e.set << " " << e.Fs << " " << e.l_fft;
        EXPECT_EQ(choice.l_fft_raised, e.expected != e.l_fft);
    }
}

TEST(BandSets, OrderAndEmptySetChecks)
{
    std::int16_t l_fft = 160;
    // Equal neighbours also count as bad order, and the offending pair is reported.
    band_set_choice choice = select_band_edges({100, 200, 200, 300}, 8000, l_fft);
    EXPECT_EQ(choice.status, band_set_status::bad_order);
    EXPECT_EQ(choice.order_prev, 200.0f);
    EXPECT_EQ(choice.order_next, 200.0f);
    // Checked before the clamp: edges above Fs/2 must still rise.
    choice = select_band_edges({100, 9000, 8500}, 8000, l_fft);
    // Clamping first would turn both 9000 and 8500 into 4000 and lose the values to report.
    EXPECT_EQ(choice.status, band_set_status::bad_order);
    EXPECT_EQ(choice.order_prev, 9000.0f);
    choice = select_band_edges({}, 8000, l_fft);
    EXPECT_EQ(choice.status, band_set_status::no_bands);
    EXPECT_EQ(choice.l_fft, 160);
}

// The bins that each band takes at 8000 Hz with a 256-point transform.
TEST(BinWalk, BandsTakeTheBinsUpToAndIncludingTheirEdge)
{
    std::int16_t l_fft = 160;
    const band_edge_set edges = select_band_set(0, 8000, l_fft).band_edges;
    // The walk starts at bin 1, leaving out bin 0, and im mirrors k as n_fft - k to follow the
    // packed layout.
    bin_cursor cursor = start_bin_cursor(0, edges, 256, 31.25f);
    EXPECT_EQ(cursor.k, 1);
    EXPECT_EQ(cursor.im, 255);
    EXPECT_EQ(cursor.f, 31.25f);
    std::vector<std::pair<int, int>> bins;  // first and last bin per band
    // Band 17 has its edge clamped to 4000 Hz and takes bin 128, the last one, so the loop ends
    // after 18 bands and the repeated edges above get no entry.
    for (std::size_t b = 0; b < 25 && cursor.k <= 128; ++b) {
        int first = -1, last = -1;
        walk_bins(cursor, edges[b], 31.25f, [&](int re, int im) {
            // This holds even at bin 128, where both indices are 128 and therefore name the same
            // slot.
            EXPECT_EQ(re + im, 256);
            if (first < 0) first = re;
            last = re;
        });
        bins.emplace_back(first, last);
    }
    ASSERT_EQ(bins.size(), 18u);
    // The 100 Hz edge lies at 100 / 31.25 = 3.2 bins, so band 0 ends at bin 3 and band 1 starts at
    // 4.
    EXPECT_EQ(bins[0], std::make_pair(1, 3));
    EXPECT_EQ(bins[1], std::make_pair(4, 6));
    EXPECT_EQ(bins[12].second, 64);  // 2000 Hz lies on the edge of band 12
    EXPECT_EQ(bins[13].first, 65);
    EXPECT_EQ(bins[17], std::make_pair(119, 128));
}

TEST(BinWalk, StartCursor)
{
    std::int16_t l_fft = 160;
    const band_edge_set set0 = select_band_set(0, 8000, l_fft).band_edges;
    const band_edge_set set1 = select_band_set(1, 8000, l_fft).band_edges;
    struct example {
        const band_edge_set* edges;
        std::int16_t start_band;
        int k;
        float f;
    };
    // A start band begins at the first bin above the edge of the band before it: for band 5, 510 /
    // 31.25 = 16.32 gives bin 17. Band 10 of set 1 follows an unused zero edge and starts at bin
    // 1, as does a negative band. Band 1 of set 1 follows the 4000 Hz edge and starts at 129,
    // already past n_fft / 2.
    for (const example e : {example{&set0, 0, 1, 31.25f}, {&set0, 1, 4, 125.0f}, {&set0, 5, 17, 531.25f},
                            {&set1, 10, 1, 31.25f}, {&set1, 1, 129, 4031.25f}, {&set0, -2, 1, 31.25f}}) {
        const bin_cursor cursor = start_bin_cursor(e.start_band, *e.edges, 256, 31.25f);
        EXPECT_EQ(cursor.k, e.k) << e.start_band;
        EXPECT_EQ(cursor.im, 256 - e.k) << e.start_band;
        EXPECT_EQ(cursor.f, e.f) << e.start_band;
    }
}

}  // namespace
