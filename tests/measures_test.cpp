// Frame level and SNR, band energies, log-spectral distance.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/band_sets.h"
#include "dsp/bin_walk.h"
#include "dsp/frame_analysis.h"
#include "measures/band_energies.h"
#include "measures/level_snr.h"
#include "measures/lsd.h"
#include "measures/run_sums.h"
#include "support/block_kinds.h"

using namespace bandlvl;
using bandlvl_test::block;
using bandlvl_test::block_kind;

namespace {

// Checks the frame measures on constant samples, on spectra built by hand and across the
// computation paths. The level and SNR test passes samples directly; the spectrum tests mostly
// fill a spectra_fixture, take band edges from edges_of() and set a cursor on the start band
// before they call a measure. The measures add to sums owned by the caller, so a test chooses the
// start values and sees what was added, or that nothing was. The FastPath tests compare the vector
// paths with the literal one and check that one cursor can serve several calls.
TEST(LevelSnr, ConstantFrames)
{
    struct example {
        float ref, eval;
        double snr, level;
    };
    // The level follows the reference alone: 1000 gives 20 * log10(1000) = 60 dB whatever the
    // evaluated signal is. The SNR follows the difference: half the amplitude gives about 6.02 dB,
    // the opposite sign doubles the error to 2000 and gives about -6.02 dB, and silence leaves an
    // error as large as the signal, about 0 dB.
    const example examples[] = {
        {1000, 1000, 91.62727, 60.0}, {1000, 500, 6.020611, 60.0}, {1000, -1000, -6.020426, 60.0},
        {1000, 0, 0.0000434, 60.0},   {0, 0, -10.41345, 0.0},      {0, 1000, -49.99997, 0.0},
        {1, 1, 31.62754, 0.000315},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(testing::Message() << e.ref << " against " << e.eval);
        const std::vector<float> ref(160, e.ref), eval(160, e.eval);
        float level_sum = 0.01f, level_snr_sum = 0.0f;
        const level_snr m = measure_level_snr(ref.data(), eval.data(), 160, level_sum, level_snr_sum);
        // The relative part allows for single rounding at large values; the absolute part matters
        // for results near 0, such as 0.0000434.
        EXPECT_NEAR(m.frame_snr, e.snr, std::fabs(e.snr) * 2e-7 + 2e-7);
        EXPECT_NEAR(m.frame_level, e.level, 1e-6);
        // The addition is made in double and rounded to single once, which the exact comparison
        // requires.
        EXPECT_EQ(level_sum, float(0.01f + double(m.frame_level)));
        // The level is the weight of the SNR, so a frame of level 0 adds nothing, even at an SNR
        // of -50 dB.
        if (e.level == 0.0) {
            EXPECT_EQ(level_snr_sum, 0.0f);
        }
    }
    // 60 dB exactly, and the product rounded before it is added.
    const std::vector<float> loud(160, 1000.0f);
    // Both sums start at 0 here, so the second one holds the bare product: 60 * 91.62727 =
    // 5497.636.
    float level_sum = 0.0f, level_snr_sum = 0.0f;
    EXPECT_EQ(measure_level_snr(loud.data(), loud.data(), 160, level_sum, level_snr_sum).frame_level, 60.0f);
    EXPECT_NEAR(level_snr_sum, 5497.636, 1e-3);
}

// Spectra of one frame, laid out as real_fft leaves them, for the band walks.
struct spectra_fixture {
    int n_fft = 256;
    // The default belongs to 8000 Hz and 256 points: 8000 / 256 = 31.25. A test that changes n_fft
    // alone implies another rate.
    float bin_hz = 31.25f;
    std::vector<float> ref = std::vector<float>(256, 0.0f);
    std::vector<float> eval = std::vector<float>(256, 0.0f);
    // The view holds pointers into the vectors, so it has to be taken again after a vector is
    // resized and must not outlive the fixture.
    frame_spectra view() const { return {ref.data(), eval.data(), n_fft, bin_hz}; }
    // The real part of bin k goes to index k, the imaginary part to n_fft - k: bin 1 of 256 uses
    // indexes 1 and 255. k runs from 1 to n_fft / 2, since 0 would give an index past the end for
    // the imaginary part.
    void set_bin(std::vector<float>& spectrum, int k, float re, float im)
    {
        spectrum[std::size_t(k)] = re;
        // At k = n_fft / 2 both indexes are the same, and writing the imaginary part would
        // overwrite the real one.
        if (k != n_fft / 2) spectrum[std::size_t(n_fft - k)] = im;
    }
};

band_edge_set edges_of(int set, float Fs)
{
    // Only the edges are returned; whatever value l_fft has after the call is dropped, and the
    // tests pass their own length to the walks.
    std::int16_t l_fft = 4096;
    return select_band_set(set, Fs, l_fft).band_edges;
}

// Counts the bands that a walk over silent spectra reaches. A reached band receives the floor and
// an unreached one stays 0, so the leading nonzero sums give the number, and the loop afterwards
// checks that no band beyond them was touched.
int visited_bands(int set, float Fs, int n_fft)
{
    spectra_fixture s;
    s.n_fft = n_fft;
    s.bin_hz = Fs / float(n_fft);
    s.ref.assign(std::size_t(n_fft), 0.0f);
    s.eval.assign(std::size_t(n_fft), 0.0f);
    const band_edge_set edges = edges_of(set, Fs);
    band_sums ref{}, eval{};
    measure_band_energies(s.view(), start_bin_cursor(0, edges, n_fft, s.bin_hz), edges, 160, 0, ref, eval);
    int count = 0;
    while (count < n_band_sums && ref[std::size_t(count)] != 0.0) ++count;
    // Silent spectra: every visited band adds exactly the floor, single(0.03).
    for (int b = 0; b < n_band_sums; ++b) {
        EXPECT_EQ(ref[std::size_t(b)], b < count ? double(0.03f) : 0.0);
        EXPECT_EQ(eval[std::size_t(b)], ref[std::size_t(b)]);
    }
    return count;
}

TEST(BandEnergies, VisitedBandsPerSetAndRate)
{
    // Rows are band sets and columns are rates, in the order of the rates array: set 0 at 16000 Hz
    // reaches 22 bands, set 1 at 8000 Hz only one.
    const int expected[4][4] = {{18, 22, 25, 25}, {1, 2, 3, 4}, {2, 4, 6, 7}, {2, 3, 6, 7}};
    const float rates[4] = {8000, 16000, 32000, 48000};
    const int default_n_fft[4] = {256, 512, 1024, 1024};
    for (int set = 0; set < 4; ++set) {
        for (int r = 0; r < 4; ++r) {
            // The number of bands must not depend on the resolution, so the default length and
            // 4096 points share one expected value.
            for (const int n_fft : {default_n_fft[r], 4096}) {
                EXPECT_EQ(visited_bands(set, rates[r], n_fft), expected[set][r])
                    << "set " << set << " at " << rates[r] << " n_fft " << n_fft;
            }
        }
    }
}

TEST(BandEnergies, PowerScaleAndTheBinAtHalfTheRate)
{
    const band_edge_set set0 = edges_of(0, 8000);
    const band_edge_set set1 = edges_of(1, 8000);
    {
        // Three bins of power 6400 in band 0 with l_fft 160: a mean of exactly 1.
        spectra_fixture s;
        s.set_bin(s.ref, 1, 80, 0);
        s.set_bin(s.ref, 2, 0, 80);
        // 48 * 48 + 64 * 64 = 6400, the same power as 80 * 80, so the real part alone, the
        // imaginary part alone and both together weigh the same.
        s.set_bin(s.ref, 3, 48, 64);
        band_sums ref{}, eval{};
        measure_band_energies(s.view(), start_bin_cursor(0, set0, 256, 31.25f), set0, 160, 0, ref, eval);
        EXPECT_EQ(ref[0], 1.0);
        EXPECT_EQ(eval[0], double(0.03f));
    }
    {
        // Bin 128 holds its value once and counts twice its square.
        spectra_fixture s;
        s.set_bin(s.ref, 128, 800, 0);
        band_sums ref{}, eval{};
        measure_band_energies(s.view(), start_bin_cursor(0, set1, 256, 31.25f), set1, 160, 0, ref, eval);
        // Twice 800 squared is 1280000. On the scale where 6400 counts as 1 this is 200, and the
        // mean over the 128 bins of the single band is 200 / 128 = 1.5625.
        EXPECT_EQ(ref[0], 1.5625);
        EXPECT_EQ(ref[1], 0.0);
    }
}

TEST(BandEnergies, StartBandSkipsTheBandsBelowIt)
{
    const band_edge_set set0 = edges_of(0, 8000);
    spectra_fixture s;
    // The power differs from bin to bin, so a walk that starts one bin off changes the sums. The
    // evaluated spectrum grows differently, so swapped sides would show as well.
    for (int k = 1; k <= 128; ++k) s.set_bin(s.ref, k, float(10 * k), float(k));
    for (int k = 1; k <= 128; ++k) s.set_bin(s.eval, k, float(3 * k), float(2 * k));
    band_sums ref0{}, eval0{}, ref5{}, eval5{};
    measure_band_energies(s.view(), start_bin_cursor(0, set0, 256, 31.25f), set0, 160, 0, ref0, eval0);
    // The start band is passed twice, to place the cursor and to choose the first sum, and the two
    // have to agree.
    measure_band_energies(s.view(), start_bin_cursor(5, set0, 256, 31.25f), set0, 160, 5, ref5, eval5);
    for (std::size_t b = 0; b < 27; ++b) {
        EXPECT_EQ(ref5[b], b < 5 ? 0.0 : ref0[b]) << b;
        EXPECT_EQ(eval5[b], b < 5 ? 0.0 : eval0[b]) << b;
    }
    // Cursor already past Fs/2 (start band after the first edge at Fs/2): nothing is added.
    const band_edge_set set1 = edges_of(1, 8000);
    band_sums ref{}, eval{};
    measure_band_energies(s.view(), start_bin_cursor(2, set1, 256, 31.25f), set1, 160, 2, ref, eval);
    for (std::size_t b = 0; b < 27; ++b) EXPECT_EQ(ref[b], 0.0) << b;
}

// Holds the frame's result together with the two running sums as they stand after the call.
struct lsd_run {
    frame_lsd lsd;
    float bin_sum, band_sum;
};

lsd_run run_lsd(const spectra_fixture& s, const band_edge_set& edges, std::int16_t start,
                std::int16_t stop)
{
    bin_cursor cursor = start_bin_cursor(start, edges, s.n_fft, s.bin_hz);
    // The sums start at 2 and 3, so a call that adds nothing is recognised by exactly these values
    // and mixed-up sums would show.
    lsd_run r{{}, 2.0f, 3.0f};
    r.lsd = measure_lsd(s.view(), cursor, edges, start, stop, r.bin_sum, r.band_sum);
    return r;
}

TEST(Lsd, IdenticalAndQuarterPowerSpectra)
{
    const band_edge_set set0 = edges_of(0, 8000);
    spectra_fixture s;
    for (int k = 1; k <= 128; ++k) s.set_bin(s.ref, k, float(100 + k), float(50 - k));
    s.eval = s.ref;
    lsd_run r = run_lsd(s, set0, 0, 24);
    EXPECT_EQ(r.lsd.frame_lsd_bin, 0.0f);
    EXPECT_EQ(r.lsd.frame_lsd_band, 0.0f);
    EXPECT_EQ(r.bin_sum, 2.0f);
    // Half the amplitude is a quarter of the power, and 10 * log10(4) = 6.0206 dB in each bin, so
    // the average over bins and the one over bands agree.
    for (float& v : s.eval) v /= 2;
    r = run_lsd(s, set0, 0, 24);
    EXPECT_NEAR(r.lsd.frame_lsd_bin, 6.0206, 1e-4);
    EXPECT_NEAR(r.lsd.frame_lsd_band, 6.0206, 1e-4);
    // One band holding every bin: both averages are the same number.
    r = run_lsd(s, edges_of(1, 8000), 0, 24);
    EXPECT_EQ(r.lsd.frame_lsd_bin, r.lsd.frame_lsd_band);
}

// Which bins the distance visits: a spectrum that differs in one bin only shows
// a distance exactly when that bin lies inside the walked bands.
TEST(Lsd, VisitsTheBinsOfTheBandsFromStartToStop)
{
    const band_edge_set set0 = edges_of(0, 8000);
    struct example {
        std::int16_t start, stop;
        int bin;
        bool visited;
    };
    // The stop band is included: 0 to 0 still walks band 0, which holds bins 1 to 3. A stop below
    // the start walks nothing, and a stop of 24, beyond the last band at this rate, ends with bin
    // 128. The pairs 47/48, 16/17 and 118/119 lie on either side of a band edge.
    const example examples[] = {
        {0, 24, 1, true},   {0, 24, 128, true}, {0, 10, 47, true},  {0, 10, 48, false},
        {5, 24, 16, false}, {5, 24, 17, true},  {5, 3, 20, false},  {0, 0, 3, true},
        {0, 0, 4, false},   {17, 24, 119, true}, {17, 24, 118, false},
    };
    for (const example& e : examples) {
        spectra_fixture s;
        for (int k = 1; k <= 128; ++k) s.set_bin(s.ref, k, 100, 100);
        s.eval = s.ref;
        s.set_bin(s.eval, e.bin, 10, 10);
        const lsd_run r = run_lsd(s, set0, e.start, e.stop);
        EXPECT_EQ(r.lsd.frame_lsd_bin > 0.0f, e.visited) << e.start << ".." << e.stop << " bin " << e.bin;
        EXPECT_EQ(r.lsd.frame_lsd_band > 0.0f, e.visited) << e.start << ".." << e.stop << " bin " << e.bin;
    }
}

// 17 walked bands get 118 identical bins, band 17 gets ten bins that differ:
// the band average weighs every band the same.
TEST(Lsd, BandAverageWeighsEveryBandTheSame)
{
    const band_edge_set set0 = edges_of(0, 8000);
    spectra_fixture s;
    for (int k = 1; k <= 128; ++k) s.set_bin(s.ref, k, 1000, 0);
    s.eval = s.ref;
    // A tenth of the amplitude is a hundredth of the power. These ten bins fill band 17, the last
    // at 8000 Hz. Averaged over bins the distance is about 5.59 dB, over bands about 4.71 dB, so a
    // band average weighted by bins would fail.
    for (int k = 119; k <= 128; ++k) s.set_bin(s.eval, k, 100, 0);
    const lsd_run r = run_lsd(s, set0, 0, 24);
    // log_diff = 2 in 10 of 128 bins, and in one of 18 bands.
    EXPECT_NEAR(r.lsd.frame_lsd_bin, std::sqrt(4.0 * 100 * 10 / 128), 1e-4);
    EXPECT_NEAR(r.lsd.frame_lsd_band, std::sqrt(4.0 * 100 / 18), 1e-4);
}

TEST(Lsd, FramesWithoutBinsOrBandsAddZero)
{
    spectra_fixture s;
    // bin_hz keeps its 31.25, which is also right for 16000 Hz and 512 points.
    s.n_fft = 512;
    s.ref.assign(512, 1.0f);
    s.eval.assign(512, 5.0f);
    const band_edge_set set0 = edges_of(0, 16000);
    // Set 0 reaches bands 0 to 21 at 16000 Hz, so starts of 22 and above find no bin; 6 to 5 is an
    // empty range. The two spectra differ everywhere, so a bin walked by mistake would give a
    // distance above 0.
    for (const auto& [start, stop] : {std::pair<std::int16_t, std::int16_t>{22, 24}, {23, 24}, {24, 24}, {6, 5}}) {
        const lsd_run r = run_lsd(s, set0, start, stop);
        EXPECT_EQ(r.lsd.frame_lsd_bin, 0.0f) << start << ".." << stop;
        EXPECT_EQ(r.lsd.frame_lsd_band, 0.0f) << start << ".." << stop;
        EXPECT_EQ(r.bin_sum, 2.0f);
        EXPECT_EQ(r.band_sum, 3.0f);
    }
    // A walk over the zero entries past the end of a set: bands without bins
    // still count in the band average.
    const band_edge_set set2 = edges_of(2, 16000);
    const lsd_run r = run_lsd(s, set2, 8, 24);
    EXPECT_EQ(r.lsd.frame_lsd_bin, 0.0f);
    EXPECT_EQ(r.lsd.frame_lsd_band, 0.0f);
}

// Both measures on every path, on every kind of block taken as a packed
// spectrum and every size, at each rate and band set in turn and from several
// start bands; the sums start away from 0 so that their additions count too.
TEST(FastPath, BandEnergiesAndLsdAgreeWithTheLiteralPathBitForBit)
{
    if (!has_fast_math) GTEST_SKIP() << "a scalar build has only the literal path";
    const float rates[] = {8000, 16000, 32000, 48000};
    // Counts block pairs across the calls of the lambda, which captures it by reference. The rate
    // changes with each pair and the set after four: layout 6 means 32000 Hz and set 1, and 16
    // pairs cover all combinations.
    int layout = 0;
    bandlvl_test::for_each_block_pair(2, [&](int n, int, const block_kind& kind, int draw,
                                             const block& ref, const block& eval) {
        const float Fs = rates[layout % 4];
        const int set = (layout / 4) % 4;
        ++layout;
        std::int16_t l_fft = std::int16_t(n);
        const band_edge_set edges = select_band_set(set, Fs, l_fft).band_edges;
        const float bin_hz = float(double(Fs) / double(n));
        const frame_spectra spectra{ref.data(), eval.data(), n, bin_hz};
        for (const std::int16_t start : {std::int16_t(0), std::int16_t(1), std::int16_t(3)}) {
            SCOPED_TRACE(testing::Message() << kind.name << ", n = " << n << ", draw " << draw << ", "
                                            << Fs << " Hz, set " << set << ", start band " << start);
            const bin_cursor cursor = start_bin_cursor(start, edges, n, bin_hz);
            struct measured {
                band_sums band[2];
                float lsd_sums[2];
                frame_lsd lsd;
            };
            // Each call starts from the same sums, so two paths differ only in their arithmetic.
            // The cursor is shared, which relies on the measures leaving it unchanged.
            const auto measure = [&](math_path path) {
                measured m;
                m.band[0].fill(0.25);
                m.band[1].fill(0.75);
                measure_band_energies(spectra, cursor, edges, std::int16_t(n), start, m.band[0],
                                      m.band[1], path);
                m.lsd_sums[0] = 1.5f;
                m.lsd_sums[1] = 2.5f;
                m.lsd = measure_lsd(spectra, cursor, edges, start, 24, m.lsd_sums[0], m.lsd_sums[1], path);
                return m;
            };
            const measured literal = measure(math_path::literal);
            for (const math_path path : bandlvl_test::vector_paths()) {
                SCOPED_TRACE(bandlvl_test::path_name(path));
                const measured fast = measure(path);
                // Bit patterns are compared because == takes 0 and -0 as equal and a NaN as
                // different from itself.
                for (int side = 0; side < 2; ++side)
                    for (std::size_t b = 0; b < literal.band[side].size(); ++b)
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast.band[side][b]),
                                  std::bit_cast<std::uint64_t>(literal.band[side][b]))
                            << (side ? "evaluated" : "reference") << " band " << b;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(fast.lsd.frame_lsd_bin), std::bit_cast<std::uint32_t>(literal.lsd.frame_lsd_bin));
                EXPECT_EQ(std::bit_cast<std::uint32_t>(fast.lsd.frame_lsd_band), std::bit_cast<std::uint32_t>(literal.lsd.frame_lsd_band));
                EXPECT_EQ(std::bit_cast<std::uint32_t>(fast.lsd_sums[0]), std::bit_cast<std::uint32_t>(literal.lsd_sums[0]));
                EXPECT_EQ(std::bit_cast<std::uint32_t>(fast.lsd_sums[1]), std::bit_cast<std::uint32_t>(literal.lsd_sums[1]));
            }
        }
    });
}

// Both measures start from the cursor they are given and leave it as it is.
TEST(FastPath, MeasuresLeaveTheCursorAsItIs)
{
    const band_edge_set set0 = edges_of(0, 8000);
    spectra_fixture s;
    for (int k = 1; k <= 128; ++k) s.set_bin(s.ref, k, float(k), 1.0f);
    // An untouched copy of the cursor is kept for comparison with the one handed to both measures.
    const bin_cursor start = start_bin_cursor(5, set0, 256, 31.25f);
    bin_cursor cursor = start;
    band_sums ref{}, eval{};
    measure_band_energies(s.view(), cursor, set0, 160, 5, ref, eval);
    float bin_sum = 0.0f, band_sum = 0.0f;
    // The repeated call further down starts from sums that already contain this frame, so it also
    // shows that the frame's value doesn't depend on them.
    const frame_lsd first = measure_lsd(s.view(), cursor, set0, 5, 24, bin_sum, band_sum);
    EXPECT_EQ(cursor.k, start.k);
    EXPECT_EQ(cursor.im, start.im);
    EXPECT_EQ(cursor.f, start.f);
    // The same cursor measures the same again.
    EXPECT_EQ(measure_lsd(s.view(), cursor, set0, 5, 24, bin_sum, band_sum).frame_lsd_bin, first.frame_lsd_bin);
}

}  // namespace
