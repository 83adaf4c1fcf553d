// The supported rates: the one list and its texts, the exactness of the bin
// walk at every rate and transform size, the default lengths and the layout of
// the band lines at every rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "analysis/settings.h"
#include "app/help_text.h"
#include "app/messages.h"
#include "bandlvl/analysis.h"
#include "dsp/band_sets.h"
#include "dsp/bin_walk.h"
#include "dsp/rates.h"
#include "dsp/window.h"
#include "report/report.h"
#include "support/pcm.h"

namespace {

using namespace bandlvl;

std::vector<int> all_rates()
{
    std::vector<int> rates(std::begin(standard_rates_hz), std::end(standard_rates_hz));
    rates.insert(rates.end(), std::begin(extended_rates_hz), std::end(extended_rates_hz));
    return rates;
}

// Whether the rational k * Fs / n_fft (n_fft a power of two) is a single: it
// is the odd part of k * Fs times a power of two, and that odd part must fit
// 24 bits. (No value here comes near the ends of the exponent range.)
bool single_exact(long long k, long long Fs)
{
    long long odd = k * Fs;
    while (odd % 2 == 0) odd /= 2;
    return odd < (1LL << 24);
}

// Exact at Fs for n_fft, by integers alone: bin_hz and every k * bin_hz up to
// the frequency the walk forms after bin n_fft/2.
bool exact_by_integers(int Fs, int n_fft)
{
    for (long long k = 1; k <= n_fft / 2 + 1; ++k)
        if (!single_exact(k, Fs)) return false;
    return true;
}

// The transform sizes that choose_fft_size gives for the windows 2 .. 4096.
std::set<int> transform_sizes()
{
    std::set<int> sizes;
    for (int l_fft = 2; l_fft <= 4096; ++l_fft) sizes.insert(choose_fft_size(std::int16_t(l_fft), 8000.0f).n_fft);
    return sizes;
}

TEST(Rates, OneListAndItsTexts)
{
    EXPECT_EQ(supported_rates_text(false), "8000, 16000, 32000, 48000 Hz");
    EXPECT_EQ(supported_rates_text(true), "8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 Hz");
    EXPECT_EQ(extended_rates_text(), "11025, 12000, 22050, 24000, 44100 Hz");
    for (int rate : standard_rates_hz) {
        EXPECT_TRUE(is_supported_rate(float(rate), false)) << rate;
        EXPECT_FALSE(is_extended_rate(float(rate))) << rate;
    }
    for (int rate : extended_rates_hz) {
        EXPECT_FALSE(is_supported_rate(float(rate), false)) << rate;
        EXPECT_TRUE(is_supported_rate(float(rate), true)) << rate;
    }
    for (float other : {0.0f, -8000.0f, 44100.5f, 96000.0f, 8000.001f, 22050.002f})
        EXPECT_FALSE(is_supported_rate(other, true)) << other;
    // The specified usage and help texts list the rates of the one list.
    std::string bracket = "[";
    for (int rate : standard_rates_hz) bracket += (bracket.size() > 1 ? ", " : "") + std::to_string(rate);
    EXPECT_NE(std::string(usage_text).find(bracket + "]"), std::string::npos);
    const std::string help = help_text();
    EXPECT_NE(help.find(supported_rates_text(false)), std::string::npos);
    EXPECT_NE(help.find(extended_rates_text()), std::string::npos);
}

// Every rate x every transform size: either the walk from bin 1 forms exactly
// k * bin_hz at every bin and the settings are accepted, or the settings are
// refused naming the longest window that is exact at that rate.
TEST(Rates, BinFrequenciesAreExactOrTheWindowIsRefused)
{
    const std::set<int> sizes = transform_sizes();
    ASSERT_EQ(sizes, (std::set<int>{2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096}));
    for (int rate : all_rates()) {
        const float Fs = float(rate);
        int longest = 0;  // the last size of the unbroken run of exact ones from 1
        for (int n_fft = 1; n_fft <= 4096 && exact_by_integers(rate, n_fft); n_fft *= 2) longest = n_fft;
        EXPECT_EQ(longest_exact_window(Fs), longest) << rate;
        for (int n_fft : sizes) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, n_fft " + std::to_string(n_fft));
            const bool exact = exact_by_integers(rate, n_fft);
            EXPECT_EQ(bin_frequencies_exact(Fs, n_fft), exact);
            const fft_size size = choose_fft_size(std::int16_t(n_fft), Fs);
            ASSERT_EQ(size.n_fft, n_fft);
            if (exact) {
                // The walk over one band up to Fs/2 passes every bin at k * bin_hz.
                bin_cursor cursor = start_bin_cursor(0, band_edge_set{}, n_fft, size.bin_hz);
                int bins = 0;
                walk_bins(cursor, Fs / 2, size.bin_hz, [&](int k, int im) {
                    EXPECT_EQ(double(cursor.f), double(k) * double(Fs) / double(n_fft));
                    EXPECT_EQ(im, n_fft - k);
                    ++bins;
                });
                EXPECT_EQ(bins, n_fft / 2);
                EXPECT_EQ(double(cursor.f), double(n_fft / 2 + 1) * double(Fs) / double(n_fft));
            }
            analysis_settings s;
            s.Fs = Fs;
            s.extended_rates = true;
            // Set 1's first edge, 4000 Hz, raises only windows below Fs/2000 samples.
            s.band_set = 1;
            s.l_frame = std::int16_t(n_fft);
            s.l_fft = std::int16_t(n_fft);
            const analysis_error checked = check_settings(s);
            if (exact) {
                EXPECT_TRUE(checked.ok()) << checked.message;
            } else {
                EXPECT_EQ(checked.setting, "l_fft");
                char expected[256];
                std::snprintf(expected, sizeof expected,
                              "l_fft is %d, outside its range 1 .. %d at %d Hz: the bin frequencies of a %d-point "
                              "transform are not exact in single precision",
                              n_fft, longest, rate, n_fft);
                EXPECT_EQ(checked.message, expected);
            }
        }
    }
    // What the integers say, by hand: 44100 = 4 x 11025 and 11025 needs 14 bits,
    // so a 4096-point transform's bin 1523 (odd, 1523 x 11025 > 2^24) is not a
    // single; 12000 and 24000 are 375 times a power of two.
    for (int rate : {8000, 12000, 16000, 24000, 32000, 48000}) EXPECT_EQ(longest_exact_window(float(rate)), 4096);
    for (int rate : {11025, 22050, 44100}) EXPECT_EQ(longest_exact_window(float(rate)), 2048);
}

TEST(Rates, DefaultLengthsAtTheExtendedRates)
{
    struct expected_lengths {
        int rate, l_frame, n_fft;
    };
    for (const expected_lengths& e : {expected_lengths{11025, 221, 256}, {12000, 240, 256}, {22050, 441, 512},
                                      {24000, 480, 512}, {44100, 882, 1024}}) {
        SCOPED_TRACE(e.rate);
        EXPECT_EQ(default_frame_length(float(e.rate)), e.l_frame);
        analysis_settings s;
        s.Fs = float(e.rate);
        s.extended_rates = true;
        for (int set = 0; set < n_band_sets; ++set) {
            s.band_set = set;
            analyzer a;
            ASSERT_TRUE(a.start(s).ok());
            EXPECT_EQ(a.setup().l_frame, e.l_frame);
            EXPECT_EQ(a.setup().l_fft, e.l_frame);  // the 100 Hz rule does not fire
            EXPECT_FALSE(a.setup().l_fft_raised);
            EXPECT_EQ(a.setup().n_fft, e.n_fft);
            EXPECT_EQ(double(a.setup().bin_hz), double(e.rate) / double(e.n_fft));
        }
    }
}

// At every rate and band set, each band line has its fields in the same
// columns, the edges as clamped and printed by %5.0f, and the list ends at the
// first band whose edge is Fs/2.
TEST(Rates, BandLinesKeepTheirLayoutAtEveryRate)
{
    const std::string head = "Ener Ratio (Out/In) for critical band ";
    for (int rate : all_rates()) {
        for (int set = 0; set < n_band_sets; ++set) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, set " + std::to_string(set));
            analysis_settings s;
            s.Fs = float(rate);
            s.extended_rates = true;
            s.band_set = set;
            const std::size_t n = std::size_t(rate) / 5;  // 0.2 s
            analysis_result result;
            ASSERT_TRUE(analyze(s, bandlvl_test::tone(n, 8000, 700, rate), bandlvl_test::tone(n, 5000, 700, rate),
                                result)
                            .ok());
            const std::vector<std::string> args = {"bandlvl"};
            const std::string report = format_report({false, false, args}, result);
            const band_set_choice choice = select_band_set(set, float(rate), 1024);
            std::size_t at = 0;
            int band = 0;
            float lower = 0.0f;
            while ((at = report.find(head, at)) != std::string::npos) {
                const std::string line = report.substr(at, report.find('\n', at) - at);
                const float upper = choice.band_edges[std::size_t(band)];
                char edges[64];
                std::snprintf(edges, sizeof edges, "%2d (%5.0f Hz - %5.0f Hz) =", band, double(lower), double(upper));
                EXPECT_EQ(line.substr(head.size(), std::string(edges).size()), edges);
                EXPECT_EQ(line.size(), head.size() + 50) << line;  // 26 up to the "=", 24 after it
                EXPECT_LE(double(upper), rate / 2.0);
                lower = upper;
                ++band;
                at += line.size();
            }
            ASSERT_GT(band, 0);
            EXPECT_EQ(double(lower), rate / 2.0);  // the last line closes at Fs/2
        }
    }
    // 11025 Hz: Fs/2 is 5512.5 Hz, which %5.0f rounds to the even 5512.
    char text[16];
    std::snprintf(text, sizeof text, "%5.0f", 5512.5);
    EXPECT_STREQ(text, " 5512");
}

}  // namespace
