// The delay estimate: found delays, refused estimates, and the correlation
// against a direct computation in the time domain.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "bandlvl/delay.h"
#include "measures/delay_estimate.h"
#include "support/delay_signals.h"

using namespace bandlvl;
using namespace bandlvl_test;

namespace {

// Each of these lies well inside the 8000 lags searched at 500 ms and 16000 Hz, so no copy comes
// near the edge of the range. The value -53 makes the processed signal run ahead of the reference.
const std::int64_t test_delays[] = {1, 37, 160, 441, 800, -53};

// Crosses seven kinds of copy with six delays and asks for the exact lag each time. That puts a
// condition on the helpers too: low_passed must not move the peak, or the expected lag would no
// longer equal the delay.
TEST(DelayEstimate, FindsTheDelayOfCopies)
{
    const std::vector<std::int16_t> reference = read_pcm(example_file("reference.pcm"));
    const std::vector<std::int16_t> noisered = read_pcm(example_file("processed.pcm"));
    // The search reaches at most half the shorter signal, so these sizes also keep the cap above
    // the 8000 lags that max_lag is compared with below.
    ASSERT_GT(reference.size(), 80000u);
    ASSERT_EQ(noisered.size(), reference.size());
    // Half of 20000 is 10000, still more than 8000, so the white noise rows get the same max_lag
    // as the speech rows.
    const std::vector<std::int16_t> white = noise_signal(20000, 1e6, 7);
    // The reference is held by pointer because several rows share one vector, which has to outlive
    // the table. The undelayed copy is held by value because some rows build it from a temporary.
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
            // Adding 100 keeps the seed positive for the delay of -53, which gives 47, and gives
            // each delay a noise of its own.
            if (c.noisy) processed = with_noise(processed, 20.0, unsigned(delay + 100));
            // The settings are the rate in Hz, the largest delay in ms and the leading part in
            // seconds: 500 ms at 16 samples per ms is 8000 lags to either side.
            const delay_estimate e = estimate_delay(*c.ref, processed, {16000.0f, 500.0, 60.0});
            EXPECT_EQ(e.status, delay_status::ok) << e.message;
            EXPECT_EQ(e.lag, delay);
            EXPECT_EQ(e.max_lag, 8000);
            EXPECT_GE(e.peak, 0.8);
            // The estimate turns ambiguous when the second peak reaches 0.9 of the peak, so a
            // limit of 0.6 asks for a clear margin and not merely for the status ok.
            EXPECT_LT(e.second_peak, 0.6 * e.peak);
        }
    }
}

// Goes through the refusals that come from the signals themselves. ASSERT is not used in the loop,
// so one failing pair still lets the later pairs run.
TEST(DelayEstimate, RefusesWhatItCannotTrust)
{
    const std::vector<std::int16_t> reference = read_pcm(example_file("reference.pcm"));
    // The halves share no samples, which gives two stretches of one recording with no common delay
    // to find.
    const std::size_t half = reference.size() / 2;
    const std::vector<std::int16_t> first_half(reference.begin(), reference.begin() + std::ptrdiff_t(half));
    const std::vector<std::int16_t> second_half(reference.begin() + std::ptrdiff_t(half), reference.end());
    // Holds a plain 200 Hz sine, whose period at 16000 Hz is 80 samples. After a shift of 30 the
    // curve is just as high near lags 110 and -50, so no single delay can be named.
    std::vector<std::int16_t> tone_with_noise(16000);
    for (std::size_t i = 0; i < tone_with_noise.size(); ++i)
        tone_with_noise[i] = to_sample(8000.0 * std::sin(2 * M_PI * 200.0 * double(i) / 16000.0));
    struct example {
        const char* name;
        std::vector<std::int16_t> ref, processed;
        delay_status status;
    };
    // The constant 300 counts as silence just as zeros do, because the correlation works on
    // samples less their mean and nothing is left of a constant. An empty signal gets the same
    // status, so it must be caught before a mean is divided by its length.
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
             // The match at lag 0 is as strong as for a copy but close to -1. The peak is the
             // largest signed value, not the largest magnitude, so only weak positive values
             // remain. Negating as double matters because the negative of -32768 does not fit in
             // 16 bits.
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
        // A message has to fit on one line, so a caller can print it as a single diagnostic.
        EXPECT_EQ(found.message.find('\n'), std::string::npos);
    }
}

// r(k) by its definition: a double loop over the overlap of each lag.
std::vector<double> direct_correlation(const std::vector<std::int16_t>& x,
                                       const std::vector<std::int16_t>& y, std::int64_t max_lag)
{
    // The mean is taken over the whole signal, not over the overlap of a lag, so mx and my stay
    // the same along the curve. A fast version that used the mean of each overlap would give other
    // values here.
    const auto mean = [](const std::vector<std::int16_t>& s) {
        long double sum = 0;
        for (const std::int16_t v : s) sum += v;
        return double(sum / (long double)s.size());
    };
    const double mx = mean(x), my = mean(y);
    const auto L = std::int64_t(x.size()), M = std::int64_t(y.size());
    std::vector<double> curve;
    // The curve holds 2 * max_lag + 1 values and lag k stands at index k + max_lag; readers of the
    // curve depend on that layout.
    for (std::int64_t k = -max_lag; k <= max_lag; ++k) {
        long double xy = 0, xx = 0, yy = 0;
        for (std::int64_t n = 0; n < L; ++n) {
            // A positive k pairs x[n] with a later sample of y, so it stands for a processed
            // signal that is late. Samples without a partner are left out of all three sums, which
            // normalises each lag by the energy of its own overlap.
            if (n + k < 0 || n + k >= M) continue;
            const long double a = x[std::size_t(n)] - mx, b = y[std::size_t(n + k)] - my;
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        // A lag without overlap leaves xx and yy at zero and gets 0.0 instead of a division by
        // zero. With 50 samples against 30, that happens from lag 30 up and from lag -50 down.
        curve.push_back(xx > 0 && yy > 0 ? double(xy / std::sqrt(xx * yy)) : 0.0);
    }
    return curve;
}

// Checks the fast correlation value by value against the double loop, and then checks that the
// whole estimate agrees with the top of the direct curve.
TEST(DelayEstimate, CorrelationEqualsTheDirectSum)
{
    std::vector<std::int16_t> with_offset = noise_signal(640, 4e4, 11);
    // The offset makes the removal of the means matter: without it the products would be dominated
    // by the constant 5000.
    for (std::int16_t& v : with_offset) v = std::int16_t(v + 5000);
    std::vector<std::int16_t> gappy = noise_signal(500, 1e6, 12);
    // With 200 zeros at the front the energy inside the overlap depends strongly on the lag, which
    // tries the normalisation more than even noise does.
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
             // The other signal of this pair is constant, so its energy about the mean is exactly
             // 0 and every lag must give 0.0, even though the samples are the largest that 16 bits
             // hold. The single -32768 keeps y from being constant as well.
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
            // For lengths 50 and 30, lag 5 overlaps by min(50, 25) - 0 = 25 samples, and 2 * 25 >=
            // 30 asks for 1e-12. Lag 20 leaves 10 samples and is allowed 1e-9. Where the signals
            // do not meet, the overlap comes out zero or negative and takes the looser limit too.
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
        // 5 ms is 80 samples, enough for the largest delay of 63, and a leading part of 0 takes
        // the signals whole, as direct_correlation does.
        const delay_estimate e = estimate_delay(x, y, {16000.0f, 5.0, 0.0});
        ASSERT_EQ(e.max_lag, 80);
        const std::vector<double> direct = direct_correlation(x, y, 80);
        const auto top = std::max_element(direct.begin(), direct.end());
        // The curve starts at lag -80, so index 97 stands for lag 17.
        EXPECT_EQ(e.lag, std::int64_t(top - direct.begin()) - 80);
        EXPECT_EQ(e.lag, delay);
        EXPECT_NEAR(e.peak, *top, 1e-12);
        EXPECT_TRUE(e.ok()) << e.message;
    }
}

// Feeds hand-made curves to pick_delay_peak, so the choice of peak, second peak and status can be
// checked without signals. The exact comparisons also require that the reported values are taken
// from the curve unchanged.
TEST(DelayEstimate, PeakChoiceAndItsRules)
{
    // Curves over lags -4 .. 4.
    struct example {
        const char* name;
        std::vector<double> curve;
        std::int64_t lag, second_lag;
        delay_status status;
    };
    // Differs from 0.8 by less than 1e-12, about the size of difference that rounding can leave
    // between two equal peaks.
    const double tied = 0.8 - 0.5e-12;
    // In the wide lobe row half the peak is 0.45: 0.46 at lag 3 still belongs to the lobe, while
    // 0.44 at lag 4 is the second peak. Equal second peaks follow the same order as equal peaks,
    // so the first row reports lag 0 and not lag 2. In the negative row both -0.2 values tie, yet
    // the status is weak, so weakness is decided before ambiguity.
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
        // The second argument must match the curve: 4 lags to either side of zero make the 9
        // values of each row.
        pick_delay_peak(e.curve, 4, found);
        EXPECT_EQ(found.lag, e.lag);
        EXPECT_EQ(found.peak, e.curve[std::size_t(e.lag + 4)]);
        EXPECT_EQ(found.second_lag, e.second_lag);
        EXPECT_EQ(found.second_peak, e.curve[std::size_t(e.second_lag + 4)]);
        EXPECT_EQ(found.status, e.status) << found.message;
    }
    // A lobe over every lag leaves no second peak.
    delay_estimate found;
    // The ends, at 0.6, stay above half the peak of 1.0, so the lobe takes in every lag. The
    // second peak is then 0.0, and that must count as a clear result.
    pick_delay_peak(std::vector<double>{0.6, 0.8, 1.0, 0.8, 0.6}, 2, found);
    EXPECT_EQ(found.status, delay_status::ok);
    EXPECT_EQ(found.second_peak, 0.0);
}

TEST(DelayEstimate, SettingsRangeAndLeadingPart)
{
    const std::vector<std::int16_t> x = noise_signal(4000, 1e6, 30);
    const std::vector<std::int16_t> y = shifted(x, 12);
    // NaN needs a row of its own because its comparisons are false: a check written as "not above
    // 0 or over 5000" in the wrong form would let it pass. The value 5000.001 lies just over the
    // largest range allowed.
    for (const double max_ms : {0.0, -1.0, 5000.001, std::nan("")}) {
        const delay_estimate e = estimate_delay(x, y, {16000.0f, max_ms, 60.0});
        EXPECT_EQ(e.status, delay_status::bad_setting) << max_ms;
        EXPECT_NE(e.message.find("ms"), std::string::npos);
    }
    for (const float Fs : {0.0f, -16000.0f}) EXPECT_EQ(estimate_delay(x, y, {Fs, 500.0, 60.0}).status, delay_status::bad_setting);
    EXPECT_EQ(estimate_delay(x, y, {16000.0f, 500.0, -1.0}).status, delay_status::bad_setting);

    // The search reaches at most half the shorter signal; 5000 ms is allowed.
    const delay_estimate wide = estimate_delay(x, y, {16000.0f, 5000.0, 60.0});
    // 5000 ms would be 80000 lags, but half of 4000 samples is 2000 and the cap wins.
    EXPECT_EQ(wide.max_lag, 2000);
    EXPECT_EQ(wide.lag, 12);
    // 10 ms at 8000 Hz is 80 lags, below the cap, so here the rate decides the range.
    EXPECT_EQ(estimate_delay(x, y, {8000.0f, 10.0, 60.0}).max_lag, 80);

    // Only the leading part counts: a reference silent for its first 0.25 s.
    std::vector<std::int16_t> late(8000, 0);
    std::copy(x.begin(), x.end(), late.begin() + 4000);
    // 0.25 s at 16000 Hz is 4000 samples, exactly the stretch of zeros, so the signal behind it
    // must not be looked at. One sample more would already reach into x.
    const delay_estimate cut = estimate_delay(late, shifted(late, 12), {16000.0f, 100.0, 0.25});
    EXPECT_EQ(cut.status, delay_status::silent_reference);
    EXPECT_EQ(cut.reference_samples, 4000);
    // A leading part of 0 stands for the whole signal, not for an empty one.
    const delay_estimate whole = estimate_delay(late, shifted(late, 12), {16000.0f, 100.0, 0.0});
    EXPECT_EQ(whole.reference_samples, 8000);
    EXPECT_EQ(whole.lag, 12);
    EXPECT_TRUE(whole.ok());
}

// Runs the same estimate in six threads at once and compares it with a run made alone. State
// shared between calls could show up as a changed lag or value.
TEST(DelayEstimate, ThreadsGiveTheSameResult)
{
    const std::vector<std::int16_t> x = noise_signal(48000, 1e6, 40);
    const std::vector<std::int16_t> y = with_noise(shifted(x, 301), 3.0, 41);
    const delay_estimate alone = estimate_delay(x, y);
    std::vector<delay_estimate> found(6);
    std::vector<std::thread> threads;
    // The vector has its full size before the first thread starts, so its elements do not move,
    // and each thread writes to its own element. The captured f refers to that element and stays
    // valid after the loop step ends.
    for (delay_estimate& f : found) threads.emplace_back([&] { f = estimate_delay(x, y); });
    for (std::thread& t : threads) t.join();
    for (const delay_estimate& f : found) {
        EXPECT_EQ(f.lag, alone.lag);
        // Compared exactly, without a tolerance: the same input has to give the same bits in
        // whichever thread it runs.
        EXPECT_EQ(f.peak, alone.peak);
        EXPECT_EQ(f.second_peak, alone.second_peak);
    }
    EXPECT_EQ(alone.lag, 301);
}

// r(k) summed as the estimate's reported values are defined: the means as the
// samples' sum in order over their count, then in double over the overlap from
// its first sample up.
double direct_value(const std::vector<std::int16_t>& x, const std::vector<std::int16_t>& y, std::int64_t k)
{
    const auto mean = [](const std::vector<std::int16_t>& s) {
        // Sums of 16-bit samples are whole numbers that a double holds exactly at these lengths,
        // so the only rounding in the mean is in the division.
        double sum = 0.0;
        for (const std::int16_t v : s) sum += double(v);
        return sum / double(s.size());
    };
    const double mx = mean(x), my = mean(y);
    double xy = 0.0, xx = 0.0, yy = 0.0;
    // The order of the additions is part of the result, because each one rounds. Summing from the
    // other end, or in blocks, could change the last bits and fail the exact comparisons.
    for (std::int64_t n = 0; n < std::int64_t(x.size()); ++n) {
        if (n + k < 0 || n + k >= std::int64_t(y.size())) continue;
        const double a = double(x[std::size_t(n)]) - mx, b = double(y[std::size_t(n + k)]) - my;
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// Signals whose curves have exact ties and near ties, where a rounding of the
// transforms could pick another lag or value.
std::vector<std::int16_t> periodic(std::size_t n, std::size_t period, unsigned seed)
{
    // One pattern is repeated over the whole length, so shifts by a multiple of the period line up
    // again. The period must not be zero.
    const std::vector<std::int16_t> one = noise_signal(period, 1e6, seed);
    std::vector<std::int16_t> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = one[i % period];
    return x;
}

// Holds the reported peaks to the exact bits of direct_value. Where the cost allows, it also
// rebuilds the curve and lets pick_delay_peak choose again, which shows that rounding in the fast
// path did not change the choice.
TEST(DelayEstimate, EverythingReportedIsTheDirectSumsBits)
{
    const std::vector<std::int16_t> reference = read_pcm(example_file("reference.pcm"));
    const std::vector<std::int16_t> noisered = read_pcm(example_file("processed.pcm"));
    const std::vector<std::int16_t> short_noise = noise_signal(3000, 1e6, 50);
    const std::vector<std::int16_t> repeating = periodic(3000, 100, 51);
    std::vector<std::int16_t> two_copies = noise_signal(3000, 1e6, 52);
    // The second half repeats the first, so with a shift of 5 there is a match at lag 5 and
    // another at 5 - 1500 = -1495. The range of 1600 lags is capped at half of 3000, or 1500,
    // which still contains both.
    std::copy(two_copies.begin(), two_copies.begin() + 1500, two_copies.begin() + 1500);
    struct example {
        const char* name;
        std::vector<std::int16_t> x, y;
        delay_settings settings;
        delay_status status;
    };
    const example examples[] = {
        {"noisered, delayed", reference, shifted(noisered, 160), {16000.0f, 500.0, 60.0}, delay_status::ok},
        {"noisered, 44.1 kHz range", reference, with_noise(shifted(noisered, -441), 0.0, 3), {44100.0f, 500.0, 60.0},
         delay_status::ok},
        {"noise, 20 dB", short_noise, with_noise(shifted(short_noise, 23), 20.0, 4), {16000.0f, 25.0, 0.0},
         delay_status::ok},
        {"repeating, exact ties", repeating, shifted(repeating, 7), {16000.0f, 25.0, 0.0}, delay_status::ambiguous_peak},
        {"repeating, inverted", repeating, [&] {
             std::vector<std::int16_t> y = shifted(repeating, 30);
             for (std::int16_t& v : y) v = std::int16_t(-v);
             return y;
         }(), {16000.0f, 25.0, 0.0}, delay_status::weak_peak},
        {"a copy of its first half", two_copies, shifted(two_copies, 5), {16000.0f, 100.0, 0.0},
         delay_status::ambiguous_peak},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.name);
        const delay_estimate found = estimate_delay(e.x, e.y, e.settings);
        EXPECT_EQ(found.status, e.status) << found.message;
        // The signals are cut here as the estimate cuts them, with 0 standing for the whole. The
        // means are taken over the leading part, so another cut would change the bits.
        const auto lead = std::size_t(std::llround(e.settings.lead_s * double(e.settings.Fs)));
        const std::vector<std::int16_t> x(e.x.begin(), e.x.begin() + std::ptrdiff_t(lead ? std::min(lead, e.x.size()) : e.x.size()));
        const std::vector<std::int16_t> y(e.y.begin(), e.y.begin() + std::ptrdiff_t(lead ? std::min(lead, e.y.size()) : e.y.size()));
        // Bit for bit: the reported values are the direct sums at their lags.
        EXPECT_EQ(found.peak, direct_value(x, y, found.lag));
        EXPECT_EQ(found.second_peak, direct_value(x, y, found.second_lag));
        // The direct curve costs samples times lags. The pair with two copies needs 3000 * 3001,
        // about 9 million steps, and is checked; the speech pairs, with over 80000 samples and at
        // least 16001 lags, are left out.
        if (x.size() * std::size_t(2 * found.max_lag + 1) > 20'000'000) continue;
        // And the choice is the one made on the direct curve itself.
        std::vector<double> curve;
        for (std::int64_t k = -found.max_lag; k <= found.max_lag; ++k) curve.push_back(direct_value(x, y, k));
        delay_estimate chosen;
        pick_delay_peak(curve, found.max_lag, chosen);
        EXPECT_EQ(found.lag, chosen.lag);
        EXPECT_EQ(found.second_lag, chosen.second_lag);
        EXPECT_EQ(found.status, chosen.status);
        EXPECT_EQ(found.message, chosen.message);
    }
}

// When the true delay lies outside the range, the curve is still rising at the border and its
// largest value there is not a peak. Such a result must be refused, with a message that says how
// to go on.
TEST(DelayEstimate, PeakAtTheEdgeOfTheRangeIsRefused)
{
    const std::vector<std::int16_t> reference = read_pcm(example_file("reference.pcm"));
    const std::vector<std::int16_t> noisered = read_pcm(example_file("processed.pcm"));
    struct example {
        std::int64_t delay;
        double max_ms;  // at 16000 Hz
        std::int64_t lag;
        delay_status status;
    };
    // One ms is 16 samples, so 27.5 ms reaches 440 lags, 27.375 ms reaches 438, 27.5625 ms reaches
    // 441 and 27.625 ms reaches 442. Only the last of these leaves a lag beyond 441 to show that
    // the curve falls again.
    const example examples[] = {
        {8003, 500.0, 8000, delay_status::peak_at_edge},   // 500.19 ms against 500 ms
        {441, 27.5, 440, delay_status::peak_at_edge},      // one sample short
        {441, 27.375, 438, delay_status::peak_at_edge},    // three short
        {-441, 27.375, -438, delay_status::peak_at_edge},
        {441, 27.5625, 441, delay_status::peak_at_edge},   // exactly at the edge: nothing says it is the top
        {441, 27.625, 441, delay_status::ok},              // one sample inside
        {8003, 501.0, 8003, delay_status::ok},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(testing::Message() << e.delay << " samples, " << e.max_ms << " ms");
        const delay_estimate found = estimate_delay(reference, shifted(noisered, e.delay), {16000.0f, e.max_ms, 60.0});
        EXPECT_EQ(found.status, e.status) << found.message;
        EXPECT_EQ(found.lag, e.lag);
        if (e.status == delay_status::ok) continue;
        EXPECT_EQ(found.message.find('\n'), std::string::npos);
        EXPECT_NE(found.message.find("widen the range"), std::string::npos) << found.message;
        // The range is given without a sign of its own, so for lag -438 the text must still be
        // "+-438 samples".
        EXPECT_NE(found.message.find("+-" + std::to_string(std::llabs(e.lag)) + " samples"), std::string::npos)
            << found.message;
    }
    // A weak peak at the edge is weak first.
    const delay_estimate unrelated =
        estimate_delay(noise_signal(4000, 1e6, 60), noise_signal(4000, 1e6, 61), {16000.0f, 0.0625, 0.0});
    // 0.0625 ms is a single sample, so only lags -1, 0 and 1 are searched and two of the three are
    // edges.
    EXPECT_EQ(unrelated.max_lag, 1);
    EXPECT_EQ(unrelated.status, delay_status::weak_peak);
}

// A second-order (biquad) high-pass or low-pass of the audio EQ cookbook,
// Q = 1/sqrt(2), run forward over x, or forward and then backward (the same
// magnitude squared with zero phase).
std::vector<std::int16_t> biquad(const std::vector<std::int16_t>& x, bool high, double f0, bool zero_phase)
{
    // alpha is sin(w) / (2Q), and with Q = 1/sqrt(2) the divisor 2Q becomes sqrt(2). The rate of
    // 16000 Hz is fixed here and has to match the speech.
    const double w = 2 * M_PI * f0 / 16000.0, alpha = std::sin(w) / std::sqrt(2.0), c = std::cos(w);
    const double g = high ? (1 + c) / 2 : (1 - c) / 2;
    // At frequency zero the high-pass coefficients b sum to 0 and stop a constant. For the
    // low-pass, b and a both sum to 2 * (1 - c), which passes it with a gain of 1.
    const double b[3] = {g, high ? -2 * g : 2 * g, g}, a[3] = {1 + alpha, -2 * c, 1 - alpha};
    std::vector<double> v(x.begin(), x.end());
    // Taking iterators lets the same code run in either direction, and the filter memory starts
    // from zero on each call.
    const auto run = [&](auto begin, auto end) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto it = begin; it != end; ++it) {
            const double y = (b[0] * *it + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2) / a[0];
            // The old input has to move on before the output is written, since the filter works in
            // place and *it is about to be overwritten.
            x2 = x1;
            x1 = *it;
            y2 = y1;
            y1 = y;
            *it = y;
        }
    };
    run(v.begin(), v.end());
    // The backward pass runs over the output of the first and undoes its phase, so both passes
    // stay in double and rounding to samples comes last.
    if (zero_phase) run(v.rbegin(), v.rend());
    std::vector<std::int16_t> y(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) y[i] = to_sample(v[i]);
    return y;
}

// A causal filter that is not linear-phase moves the peak by its own phase at
// the frequencies that carry the energy: a high-pass leads (it advances the
// phase near its corner, where speech is loud), a low-pass lags; run forward
// and backward, the same filter moves nothing.
TEST(DelayEstimate, CausalFiltersMoveThePeakByTheirOwnPhase)
{
    const std::vector<std::int16_t> speech = read_pcm(example_file("reference.pcm"));
    struct example {
        const char* name;
        bool high;
        double f0;
        std::int64_t causal_lag;
    };
    // Well below its corner the low-pass delays by about sqrt(2) / (2 * pi * 1000) s, or 0.225 ms.
    // That is 3.6 samples at 16000 Hz, which agrees with the lag of 4.
    const example examples[] = {
        {"high-pass 100 Hz", true, 100.0, 0},
        {"high-pass 500 Hz", true, 500.0, -1},
        {"low-pass 1000 Hz", false, 1000.0, 4},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.name);
        for (const std::int64_t delay : {0, 160}) {
            const delay_estimate causal =
                estimate_delay(speech, shifted(biquad(speech, e.high, e.f0, false), delay), {16000.0f, 500.0, 60.0});
            EXPECT_TRUE(causal.ok()) << causal.message;
            // The filter's shift adds to the true delay: the low-pass gives 4 without a delay and
            // 164 with one of 160.
            EXPECT_EQ(causal.lag, delay + e.causal_lag);
            const delay_estimate zero_phase =
                estimate_delay(speech, shifted(biquad(speech, e.high, e.f0, true), delay), {16000.0f, 500.0, 60.0});
            EXPECT_TRUE(zero_phase.ok()) << zero_phase.message;
            EXPECT_EQ(zero_phase.lag, delay);
        }
    }
}

// Samples made on request from their position (noise, the processed signal a
// delayed, noisy copy): long signals that are never in memory. The reads are
// checked against the promises of delay_signal.
class made_signal final : public delay_signal {
public:
    made_signal(std::int64_t length, std::int64_t delay, std::uint64_t noise_seed)
        : length_(length), delay_(delay), seed_(noise_seed)
    {
    }
    // The value depends only on position and seed, so a stretch can be read again, or in pieces of
    // another size, and gives the same samples. Unsigned arithmetic may wrap here without harm.
    static std::int16_t noise(std::uint64_t n, std::uint64_t seed)
    {
        std::uint64_t z = n * 0x9E3779B97F4A7C15u + seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        return std::int16_t(std::int32_t(z >> 49) - 16384);  // -16384 .. 16383
    }
    // Positions before the delay read as 0. A seed of 0 means the bare signal; otherwise the
    // signal is halved and a quarter of a second noise is added, which cannot overflow. The signal
    // itself uses seed 1, so the added noise must have a different seed to be unrelated.
    std::int16_t at(std::int64_t n) const
    {
        const std::int64_t source = n - delay_;
        const int signal = source < 0 ? 0 : noise(std::uint64_t(source), 1);
        return std::int16_t(seed_ == 0 ? signal : signal / 2 + noise(std::uint64_t(n), seed_) / 4);
    }
    std::int64_t read(std::int64_t start, std::span<std::int16_t> samples) override
    {
        ++reads;
        // A read may continue where the last one ended or go back to a position already reached. A
        // negative start or a jump over unread samples raises the flag, which then stays up.
        if (start < 0 || (start != next_ && start > furthest)) out_of_order = true;
        if (start != next_) ++passes;
        // A read at or past the end gives 0 samples and one across the end gives a short count,
        // never a negative one.
        const std::int64_t n = std::clamp<std::int64_t>(length_ - start, 0, std::int64_t(samples.size()));
        for (std::int64_t i = 0; i < n; ++i) samples[std::size_t(i)] = at(start + i);
        next_ = start + n;
        furthest = std::max(furthest, next_);
        // The read that takes in sample number fail_at reports the error, as do later reads that
        // end beyond it.
        if (fail_at >= 0 && next_ > fail_at) return -1;
        return n;
    }
    std::vector<std::int16_t> samples(std::int64_t count) const
    {
        std::vector<std::int16_t> v(std::size_t(std::min(count, length_)));
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = at(std::int64_t(i));
        return v;
    }
    // passes starts at 1 because the first run through the signal involves no jump, and a negative
    // fail_at means that no read fails.
    std::int64_t reads = 0, passes = 1, furthest = 0, fail_at = -1;
    bool out_of_order = false;

private:
    std::int64_t length_, delay_;
    std::uint64_t seed_;
    std::int64_t next_ = 0;
};

// AddressSanitizer keeps freed memory in quarantine, so there the peak says
// nothing about what the estimate holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool peak_memory_counts = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This check sits in an #if of its own because a preprocessor without __has_feature could not
// parse it as part of the condition above.
constexpr bool peak_memory_counts = false;
#else
constexpr bool peak_memory_counts = true;
#endif
#else
constexpr bool peak_memory_counts = true;
#endif

// Linux gives ru_maxrss in KiB. It is the highest use of the whole process so far and does not
// fall again, so the difference of two readings shows only growth beyond the earlier peak.
std::int64_t peak_memory_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(DelayEstimate, StreamingFormReadsInPassesInBoundedMemory)
{
    // Two minutes at 48000 Hz, whole (lead 0): the signals and transforms of
    // their length would take 90 MB.
    const std::int64_t length = 2 * 60 * 48000;
    made_signal reference(length, 0, 0), processed(length + 1000, 2345, 7);
    const std::int64_t before = peak_memory_kib();
    const delay_estimate found = estimate_delay(reference, processed, {48000.0f, 500.0, 0.0});
    const std::int64_t grown = peak_memory_kib() - before;
    EXPECT_TRUE(found.ok()) << found.message;
    EXPECT_EQ(found.lag, 2345);
    EXPECT_EQ(found.reference_samples, length);
    EXPECT_EQ(found.processed_samples, length + 1000);
    if (peak_memory_counts) {
        // Holding just the two signals as 16-bit samples would take about 23 MB, so the limit can
        // only be met by working through them in pieces.
        EXPECT_LT(grown, 12 * 1024) << "KiB";
    }
    for (const made_signal* s : {&reference, &processed}) {
        EXPECT_FALSE(s->out_of_order);
        // The first, two chunks of lags, the values summed at the peak and at
        // the second peaks.
        EXPECT_LE(s->passes, 5);
    }

    // In pieces or in memory: the same bits; nothing past the leading part is read.
    for (const double lead_s : {1.5, 0.0}) {
        SCOPED_TRACE(lead_s);
        made_signal x(100000, 0, 0), y(90000, -777, 9);
        const delay_settings settings{48000.0f, 30.0, lead_s};
        const delay_estimate streamed = estimate_delay(x, y, settings);
        // 1.5 s at 48000 Hz is 72000 samples, less than either signal holds. With 0 the signals
        // are used whole, and y ends first at 90000.
        const std::int64_t lead = lead_s > 0 ? 72000 : 100000;
        EXPECT_LE(x.furthest, lead);
        EXPECT_LE(y.furthest, std::min<std::int64_t>(lead, 90000));
        const delay_estimate held = estimate_delay(x.samples(lead), y.samples(lead), settings);
        EXPECT_EQ(streamed.status, held.status);
        EXPECT_EQ(streamed.lag, -777);
        EXPECT_EQ(streamed.lag, held.lag);
        EXPECT_EQ(streamed.peak, held.peak);
        EXPECT_EQ(streamed.second_lag, held.second_lag);
        EXPECT_EQ(streamed.second_peak, held.second_peak);
        EXPECT_EQ(streamed.reference_samples, held.reference_samples);
        EXPECT_EQ(streamed.processed_samples, held.processed_samples);
    }
}

// Lets a read fail near the start, in the middle and just before the end, for each signal in turn.
// A late failure must not leave an estimate that looks usable.
TEST(DelayEstimate, ReadErrorsNameTheSignal)
{
    for (const std::int64_t fail_at : {100, 20000, 39990}) {
        SCOPED_TRACE(fail_at);
        made_signal good(40000, 0, 0), x(40000, 0, 0), y(40000, 12, 3);
        x.fail_at = fail_at;
        const delay_estimate bad_reference = estimate_delay(x, y, {16000.0f, 100.0, 0.0});
        EXPECT_EQ(bad_reference.status, delay_status::unreadable_reference);
        EXPECT_EQ(bad_reference.message, "the reference signal could not be read");
        // A new signal is made because y was handed to the first estimate, and its read position
        // and counters carry over.
        made_signal z(40000, 12, 3);
        z.fail_at = fail_at;
        const delay_estimate bad_processed = estimate_delay(good, z, {16000.0f, 100.0, 0.0});
        EXPECT_EQ(bad_processed.status, delay_status::unreadable_processed);
        EXPECT_EQ(bad_processed.message, "the processed signal could not be read");
    }
}

}  // namespace
