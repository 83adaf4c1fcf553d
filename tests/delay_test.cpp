// The delay estimate: found delays, refused estimates, and the correlation
// against a direct computation in the time domain.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "bandlvl/delay.h"
#include "measures/delay_estimate.h"
#include "support/delay_signals.h"

using namespace bandlvl;
using namespace bandlvl_test;

namespace {

const std::int64_t test_delays[] = {1, 37, 160, 441, 800, -53};

TEST(DelayEstimate, FindsTheDelayOfCopies)
{
    const std::vector<std::int16_t> reference = read_pcm(example_file("reference.pcm"));
    const std::vector<std::int16_t> noisered = read_pcm(example_file("processed.pcm"));
    ASSERT_GT(reference.size(), 80000u);
    ASSERT_EQ(noisered.size(), reference.size());
    const std::vector<std::int16_t> white = noise_signal(20000, 1e6, 7);
    struct copy {
        const char* name;
        const std::vector<std::int16_t>* ref;
        std::vector<std::int16_t> undelayed;
        bool noisy;  // 20 dB of white noise added after the delay
    };
    const copy copies[] = {
        {"identical", &reference, reference, false},
        {"low-passed", &reference, low_passed(reference), false},
        {"identical, 20 dB noise", &reference, reference, true},
        {"sox noisered", &reference, noisered, false},
        {"sox noisered, 20 dB noise", &reference, noisered, true},
        {"white noise, identical", &white, white, false},
        {"white noise, low-passed, 20 dB noise", &white, low_passed(white), true},
    };
    for (const copy& c : copies) {
        for (const std::int64_t delay : test_delays) {
            SCOPED_TRACE(testing::Message() << c.name << ", delay " << delay);
            std::vector<std::int16_t> processed = shifted(c.undelayed, delay);
            if (c.noisy) processed = with_noise(processed, 20.0, unsigned(delay + 100));
            const delay_estimate e = estimate_delay(*c.ref, processed, {16000.0f, 500.0, 60.0});
            EXPECT_EQ(e.status, delay_status::ok) << e.message;
            EXPECT_EQ(e.lag, delay);
            EXPECT_EQ(e.max_lag, 8000);
            EXPECT_GE(e.peak, 0.8);
            EXPECT_LT(e.second_peak, 0.6 * e.peak);
        }
    }
}

TEST(DelayEstimate, RefusesWhatItCannotTrust)
{
    const std::vector<std::int16_t> reference = read_pcm(example_file("reference.pcm"));
    const std::size_t half = reference.size() / 2;
    const std::vector<std::int16_t> first_half(reference.begin(), reference.begin() + std::ptrdiff_t(half));
    const std::vector<std::int16_t> second_half(reference.begin() + std::ptrdiff_t(half), reference.end());
    std::vector<std::int16_t> tone_with_noise(16000);
    for (std::size_t i = 0; i < tone_with_noise.size(); ++i)
        tone_with_noise[i] = to_sample(8000.0 * std::sin(2 * M_PI * 200.0 * double(i) / 16000.0));
    struct example {
        const char* name;
        std::vector<std::int16_t> ref, processed;
        delay_status status;
    };
    const example examples[] = {
        {"unrelated noise", noise_signal(32000, 1e6, 1), noise_signal(32000, 1e6, 2), delay_status::weak_peak},
        {"unrelated short noise", noise_signal(2000, 1e6, 3), noise_signal(2000, 1e6, 4), delay_status::weak_peak},
        {"unrelated speech", first_half, second_half, delay_status::weak_peak},
        {"silent processed", reference, std::vector<std::int16_t>(reference.size(), 0),
         delay_status::silent_processed},
        {"constant processed", reference, std::vector<std::int16_t>(reference.size(), 300),
         delay_status::silent_processed},
        {"empty processed", reference, {}, delay_status::silent_processed},
        {"silent reference", std::vector<std::int16_t>(1000, 0), reference, delay_status::silent_reference},
        {"periodic tone", tone_with_noise, shifted(tone_with_noise, 30), delay_status::ambiguous_peak},
        {"inverted copy", reference, [&] {
             std::vector<std::int16_t> y(reference.size());
             for (std::size_t i = 0; i < y.size(); ++i) y[i] = to_sample(-double(reference[i]));
             return y;
         }(), delay_status::weak_peak},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.name);
        const delay_estimate found = estimate_delay(e.ref, e.processed, {16000.0f, 500.0, 60.0});
        EXPECT_EQ(found.status, e.status);
        EXPECT_FALSE(found.ok());
        EXPECT_FALSE(found.message.empty());
        EXPECT_EQ(found.message.find('\n'), std::string::npos);
    }
}

// r(k) by its definition: a double loop over the overlap of each lag.
std::vector<double> direct_correlation(const std::vector<std::int16_t>& x,
                                       const std::vector<std::int16_t>& y, std::int64_t max_lag)
{
    const auto mean = [](const std::vector<std::int16_t>& s) {
        long double sum = 0;
        for (const std::int16_t v : s) sum += v;
        return double(sum / (long double)s.size());
    };
    const double mx = mean(x), my = mean(y);
    const auto L = std::int64_t(x.size()), M = std::int64_t(y.size());
    std::vector<double> curve;
    for (std::int64_t k = -max_lag; k <= max_lag; ++k) {
        long double xy = 0, xx = 0, yy = 0;
        for (std::int64_t n = 0; n < L; ++n) {
            if (n + k < 0 || n + k >= M) continue;
            const long double a = x[std::size_t(n)] - mx, b = y[std::size_t(n + k)] - my;
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        curve.push_back(xx > 0 && yy > 0 ? double(xy / std::sqrt(xx * yy)) : 0.0);
    }
    return curve;
}

TEST(DelayEstimate, CorrelationEqualsTheDirectSum)
{
    std::vector<std::int16_t> with_offset = noise_signal(640, 4e4, 11);
    for (std::int16_t& v : with_offset) v = std::int16_t(v + 5000);
    std::vector<std::int16_t> gappy = noise_signal(500, 1e6, 12);
    std::fill(gappy.begin(), gappy.begin() + 200, std::int16_t(0));
    struct example {
        const char* name;
        std::vector<std::int16_t> x, y;
        std::int64_t max_lag;
    };
    const example examples[] = {
        {"delayed noise", noise_signal(700, 1e6, 5), shifted(noise_signal(700, 1e6, 5), 17), 120},
        {"longer processed", noise_signal(300, 1e6, 6), with_noise(shifted(noise_signal(300, 1e6, 6), -9), 10.0, 1), 140},
        {"shorter processed", low_passed(noise_signal(500, 1e8, 7)), noise_signal(260, 1e8, 7), 129},
        {"offset and tone", with_offset, tone(640, 3000.0, 450.0, 16000.0), 200},
        {"zeros first", gappy, shifted(gappy, 40), 90},
        {"lag beyond the overlap", noise_signal(50, 1e6, 8), noise_signal(30, 1e6, 9), 60},
        {"extremes", std::vector<std::int16_t>(64, -32768), [] {
             std::vector<std::int16_t> y(64, 32767);
             y[10] = -32768;
             return y;
         }(), 20},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.name);
        const std::vector<double> fast = normalised_cross_correlation(e.x, e.y, e.max_lag);
        const std::vector<double> direct = direct_correlation(e.x, e.y, e.max_lag);
        ASSERT_EQ(fast.size(), direct.size());
        const auto L = std::int64_t(e.x.size()), M = std::int64_t(e.y.size());
        for (std::int64_t k = -e.max_lag; k <= e.max_lag; ++k) {
            // Where the overlap is shorter than the estimate ever uses (half the
            // shorter signal), the rounding of the whole signals' sums weighs more.
            const std::int64_t overlap = std::min(L, M - k) - std::max<std::int64_t>(0, -k);
            const double tolerance = 2 * overlap >= std::min(L, M) ? 1e-12 : 1e-9;
            EXPECT_NEAR(fast[std::size_t(k + e.max_lag)], direct[std::size_t(k + e.max_lag)], tolerance)
                << "lag " << k;
        }
    }
    // The estimate's peak is the direct curve's largest value, at its lag.
    for (const std::int64_t delay : {17, -9, 0, 63}) {
        SCOPED_TRACE(delay);
        const std::vector<std::int16_t> x = noise_signal(800, 1e6, 20);
        const std::vector<std::int16_t> y = with_noise(shifted(low_passed(x), delay), 6.0, 21);
        const delay_estimate e = estimate_delay(x, y, {16000.0f, 5.0, 0.0});
        ASSERT_EQ(e.max_lag, 80);
        const std::vector<double> direct = direct_correlation(x, y, 80);
        const auto top = std::max_element(direct.begin(), direct.end());
        EXPECT_EQ(e.lag, std::int64_t(top - direct.begin()) - 80);
        EXPECT_EQ(e.lag, delay);
        EXPECT_NEAR(e.peak, *top, 1e-12);
        EXPECT_TRUE(e.ok()) << e.message;
    }
}

TEST(DelayEstimate, PeakChoiceAndItsRules)
{
    // Curves over lags -4 .. 4.
    struct example {
        const char* name;
        std::vector<double> curve;
        std::int64_t lag, second_lag;
        delay_status status;
    };
    const double tied = 0.8 - 0.5e-12;
    const example examples[] = {
        {"single peak", {0, 0, 0.1, 0.2, 0.3, 0.9, 0.3, 0.1, 0}, 1, 0, delay_status::ok},
        {"tie: nearest zero", {0.9, 0, 0, 0, 0, 0, 0, 0.9, 0}, 3, -4, delay_status::ambiguous_peak},
        {"tie: +k before -k", {0, 0, 0.9, 0, 0.1, 0, 0.9, 0, 0}, 2, -2, delay_status::ambiguous_peak},
        {"within the tie tolerance", {0, 0, 0.8, 0, 0, 0, 0, tied, 0}, -2, 3, delay_status::ambiguous_peak},
        {"wide lobe is one peak", {0, 0.1, 0.5, 0.7, 0.9, 0.85, 0.6, 0.46, 0.44}, 0, 4, delay_status::ok},
        {"second peak at 0.9 of the peak", {0, 0, 0.45, 0, 0.5, 0, 0, 0, 0}, 0, -2, delay_status::ambiguous_peak},
        {"second peak just below", {0, 0, 0.4499, 0, 0.5, 0, 0, 0, 0}, 0, -2, delay_status::ok},
        {"peak at the threshold", {0, 0, 0, 0, 0.3, 0, 0, 0, 0.1}, 0, 4, delay_status::ok},
        {"peak below it", {0, 0, 0, 0, 0.2999, 0, 0, 0, 0.1}, 0, 4, delay_status::weak_peak},
        {"all negative", {-0.5, -0.4, -0.3, -0.2, -0.3, -0.4, -0.2, -0.6, -0.7}, -1, 2, delay_status::weak_peak},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.name);
        delay_estimate found;
        pick_delay_peak(e.curve, 4, found);
        EXPECT_EQ(found.lag, e.lag);
        EXPECT_EQ(found.peak, e.curve[std::size_t(e.lag + 4)]);
        EXPECT_EQ(found.second_lag, e.second_lag);
        EXPECT_EQ(found.second_peak, e.curve[std::size_t(e.second_lag + 4)]);
        EXPECT_EQ(found.status, e.status) << found.message;
    }
    // A lobe over every lag leaves no second peak.
    delay_estimate found;
    pick_delay_peak(std::vector<double>{0.6, 0.8, 1.0, 0.8, 0.6}, 2, found);
    EXPECT_EQ(found.status, delay_status::ok);
    EXPECT_EQ(found.second_peak, 0.0);
}

TEST(DelayEstimate, SettingsRangeAndLeadingPart)
{
    const std::vector<std::int16_t> x = noise_signal(4000, 1e6, 30);
    const std::vector<std::int16_t> y = shifted(x, 12);
    for (const double max_ms : {0.0, -1.0, 5000.001, std::nan("")}) {
        const delay_estimate e = estimate_delay(x, y, {16000.0f, max_ms, 60.0});
        EXPECT_EQ(e.status, delay_status::bad_setting) << max_ms;
        EXPECT_NE(e.message.find("ms"), std::string::npos);
    }
    for (const float Fs : {0.0f, -16000.0f}) EXPECT_EQ(estimate_delay(x, y, {Fs, 500.0, 60.0}).status, delay_status::bad_setting);
    EXPECT_EQ(estimate_delay(x, y, {16000.0f, 500.0, -1.0}).status, delay_status::bad_setting);

    // The search reaches at most half the shorter signal; 5000 ms is allowed.
    const delay_estimate wide = estimate_delay(x, y, {16000.0f, 5000.0, 60.0});
    EXPECT_EQ(wide.max_lag, 2000);
    EXPECT_EQ(wide.lag, 12);
    EXPECT_EQ(estimate_delay(x, y, {8000.0f, 10.0, 60.0}).max_lag, 80);

    // Only the leading part counts: a reference silent for its first 0.25 s.
    std::vector<std::int16_t> late(8000, 0);
    std::copy(x.begin(), x.end(), late.begin() + 4000);
    const delay_estimate cut = estimate_delay(late, shifted(late, 12), {16000.0f, 100.0, 0.25});
    EXPECT_EQ(cut.status, delay_status::silent_reference);
    EXPECT_EQ(cut.reference_samples, 4000);
    const delay_estimate whole = estimate_delay(late, shifted(late, 12), {16000.0f, 100.0, 0.0});
    EXPECT_EQ(whole.reference_samples, 8000);
    EXPECT_EQ(whole.lag, 12);
    EXPECT_TRUE(whole.ok());
}

TEST(DelayEstimate, ThreadsGiveTheSameResult)
{
    const std::vector<std::int16_t> x = noise_signal(48000, 1e6, 40);
    const std::vector<std::int16_t> y = with_noise(shifted(x, 301), 3.0, 41);
    const delay_estimate alone = estimate_delay(x, y);
    std::vector<delay_estimate> found(6);
    std::vector<std::thread> threads;
    for (delay_estimate& f : found) threads.emplace_back([&] { f = estimate_delay(x, y); });
    for (std::thread& t : threads) t.join();
    for (const delay_estimate& f : found) {
        EXPECT_EQ(f.lag, alone.lag);
        EXPECT_EQ(f.peak, alone.peak);
        EXPECT_EQ(f.second_peak, alone.second_peak);
    }
    EXPECT_EQ(alone.lag, 301);
}

}  // namespace
