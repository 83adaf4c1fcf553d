// The delay estimate: normalised cross-correlation through FFTW, and the peak.
#include "measures/delay_estimate.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace bandlvl {

namespace {

// FFTW's planner is not reentrant; executing a plan is.
std::mutex planner_mutex;

struct fftw_deleter {
    void operator()(double* p) const { fftw_free(p); }
};
using fftw_buffer = std::unique_ptr<double[], fftw_deleter>;

// The smallest size >= n whose only prime factors are 2, 3, 5 and 7, the sizes
// FFTW transforms fastest.
std::int64_t transform_size(std::int64_t n)
{
    for (std::int64_t size = std::max<std::int64_t>(n, 1);; ++size) {
        std::int64_t rest = size;
        for (const std::int64_t p : {2, 3, 5, 7})
            while (rest % p == 0) rest /= p;
        if (rest == 1) return size;
    }
}

double mean_of(std::span<const std::int16_t> samples)
{
    double sum = 0.0;
    for (const std::int16_t s : samples) sum += double(s);
    return samples.empty() ? 0.0 : sum / double(samples.size());
}

// The running sums of the squares of the samples minus their mean, kept only
// where a correlation's overlap can begin or end: upto(i) is the sum over
// samples 0 .. i-1, for i in [0, head_last] or [tail_first, tail_last] (both
// clamped to 0 .. the sample count).
class square_sums {
public:
    square_sums(std::span<const std::int16_t> samples, double mean, std::int64_t head_last,
                std::int64_t tail_first, std::int64_t tail_last)
    {
        const auto n = std::int64_t(samples.size());
        head_last_ = std::clamp<std::int64_t>(head_last, 0, n);
        tail_first_ = std::clamp<std::int64_t>(tail_first, 0, n);
        const std::int64_t last = std::clamp<std::int64_t>(tail_last, 0, n);
        head_.resize(std::size_t(head_last_ + 1));
        tail_.resize(std::size_t(std::max<std::int64_t>(last - tail_first_ + 1, 0)));
        double sum = 0.0;
        for (std::int64_t i = 0;; ++i) {
            if (i <= head_last_) head_[std::size_t(i)] = sum;
            if (i >= tail_first_ && i <= last) tail_[std::size_t(i - tail_first_)] = sum;
            if (i >= std::max(head_last_, last)) break;
            const double d = double(samples[std::size_t(i)]) - mean;
            sum += d * d;
        }
    }
    double upto(std::int64_t i) const
    {
        return i <= head_last_ ? head_[std::size_t(i)] : tail_[std::size_t(i - tail_first_)];
    }

private:
    std::int64_t head_last_ = 0, tail_first_ = 0;
    std::vector<double> head_, tail_;
};

std::string format_line(const char* format, auto... values)
{
    char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::snprintf(text, sizeof text, format, values...);
#pragma GCC diagnostic pop
    return text;
}

// Of the lags in [first, last] whose value is within the tie tolerance of the
// largest, the one nearest 0 (+k before -k). curve[i] belongs to lag i - max_lag.
std::int64_t best_lag(std::span<const double> curve, std::int64_t max_lag, std::int64_t first,
                      std::int64_t last)
{
    double top = curve[std::size_t(first + max_lag)];
    for (std::int64_t k = first; k <= last; ++k) top = std::max(top, curve[std::size_t(k + max_lag)]);
    std::int64_t best = 0;
    bool found = false;
    for (std::int64_t k = first; k <= last; ++k) {
        if (curve[std::size_t(k + max_lag)] < top - delay_tie_tolerance) continue;
        if (!found || std::llabs(k) < std::llabs(best) || (std::llabs(k) == std::llabs(best) && k > best))
            best = k;
        found = true;
    }
    return best;
}

}  // namespace

std::vector<double> normalised_cross_correlation(std::span<const std::int16_t> reference,
                                                 std::span<const std::int16_t> processed,
                                                 std::int64_t max_lag)
{
    const auto L = std::int64_t(reference.size());
    const auto M = std::int64_t(processed.size());
    const double x_mean = mean_of(reference), y_mean = mean_of(processed);
    // For lag k the overlap is reference samples n0 .. n1-1 against processed
    // samples n0+k .. n1-1+k, with n0 = max(0, -k) and n1 = min(L, M-k).
    const square_sums x_squares(reference, x_mean, max_lag, std::min(L, M - max_lag), std::min(L, M + max_lag));
    const square_sums y_squares(processed, y_mean, max_lag, std::min(L - max_lag, M), std::min(L + max_lag, M));

    // Circular correlation of the zero-padded signals: with size >= max(L, M)
    // + max_lag no product of lags within +-max_lag wraps onto a sample.
    const std::int64_t size = transform_size(std::max(L, M) + max_lag);
    const std::int64_t n_bins = size / 2 + 1;
    const fftw_buffer a(fftw_alloc_real(std::size_t(2 * n_bins)));
    const fftw_buffer b(fftw_alloc_real(std::size_t(2 * n_bins)));
    std::fill(a.get(), a.get() + 2 * n_bins, 0.0);
    std::fill(b.get(), b.get() + 2 * n_bins, 0.0);
    for (std::int64_t i = 0; i < L; ++i) a.get()[i] = double(reference[std::size_t(i)]) - x_mean;
    for (std::int64_t i = 0; i < M; ++i) b.get()[i] = double(processed[std::size_t(i)]) - y_mean;

    auto* const a_bins = reinterpret_cast<fftw_complex*>(a.get());
    auto* const b_bins = reinterpret_cast<fftw_complex*>(b.get());
    fftw_plan forward_a, forward_b, inverse;
    {
        const std::lock_guard<std::mutex> lock(planner_mutex);
        forward_a = fftw_plan_dft_r2c_1d(int(size), a.get(), a_bins, FFTW_ESTIMATE);
        forward_b = fftw_plan_dft_r2c_1d(int(size), b.get(), b_bins, FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d(int(size), a_bins, a.get(), FFTW_ESTIMATE);
    }
    fftw_execute(forward_a);
    fftw_execute(forward_b);
    // conj(A) B: its inverse holds sum x[n] y[n+k] at index k (mod size).
    for (std::int64_t i = 0; i < n_bins; ++i) {
        const double ar = a_bins[i][0], ai = a_bins[i][1];
        const double br = b_bins[i][0], bi = b_bins[i][1];
        a_bins[i][0] = ar * br + ai * bi;
        a_bins[i][1] = ar * bi - ai * br;
    }
    fftw_execute(inverse);
    {
        const std::lock_guard<std::mutex> lock(planner_mutex);
        fftw_destroy_plan(forward_a);
        fftw_destroy_plan(forward_b);
        fftw_destroy_plan(inverse);
    }

    std::vector<double> curve(std::size_t(2 * max_lag + 1), 0.0);
    for (std::int64_t k = -max_lag; k <= max_lag; ++k) {
        const std::int64_t n0 = std::max<std::int64_t>(0, -k);
        const std::int64_t n1 = std::min(L, M - k);
        if (n1 <= n0) continue;
        const double x_energy = x_squares.upto(n1) - x_squares.upto(n0);
        const double y_energy = y_squares.upto(n1 + k) - y_squares.upto(n0 + k);
        if (!(x_energy > 0.0 && y_energy > 0.0)) continue;
        const double product = a.get()[k >= 0 ? k : size + k] / double(size);
        curve[std::size_t(k + max_lag)] = product / std::sqrt(x_energy * y_energy);
    }
    return curve;
}

void pick_delay_peak(std::span<const double> curve, std::int64_t max_lag, delay_estimate& estimate)
{
    estimate.max_lag = max_lag;
    const auto at = [&](std::int64_t k) { return curve[std::size_t(k + max_lag)]; };
    estimate.lag = best_lag(curve, max_lag, -max_lag, max_lag);
    estimate.peak = at(estimate.lag);

    // The main lobe: the lags around the peak while r stays above half of it.
    std::int64_t lo = estimate.lag, hi = estimate.lag;
    if (estimate.peak > 0.0) {
        while (lo > -max_lag && at(lo - 1) > estimate.peak / 2) --lo;
        while (hi < max_lag && at(hi + 1) > estimate.peak / 2) ++hi;
    }
    estimate.second_lag = 0;
    estimate.second_peak = 0.0;
    bool second_found = false;
    for (const auto& [first, last] : {std::pair{-max_lag, lo - 1}, std::pair{hi + 1, max_lag}}) {
        if (first > last) continue;
        const std::int64_t k = best_lag(curve, max_lag, first, last);
        if (!second_found || at(k) > estimate.second_peak) {
            estimate.second_lag = k;
            estimate.second_peak = at(k);
            second_found = true;
        }
    }

    if (estimate.peak < delay_min_peak) {
        estimate.status = delay_status::weak_peak;
        estimate.message = format_line("the largest normalised cross-correlation, %.3f at %lld samples, "
                                       "is below %.2f",
                                       estimate.peak, (long long)estimate.lag, delay_min_peak);
    } else if (second_found && estimate.second_peak >= delay_max_second_ratio * estimate.peak) {
        estimate.status = delay_status::ambiguous_peak;
        estimate.message = format_line("the normalised cross-correlation peaks at %.3f at %lld samples "
                                       "and again at %.3f at %lld samples (at least %.0f %% of it)",
                                       estimate.peak, (long long)estimate.lag, estimate.second_peak,
                                       (long long)estimate.second_lag, 100.0 * delay_max_second_ratio);
    } else {
        estimate.status = delay_status::ok;
        estimate.message.clear();
    }
}

delay_estimate estimate_delay(std::span<const std::int16_t> reference,
                              std::span<const std::int16_t> processed,
                              const delay_settings& settings)
{
    delay_estimate estimate;
    const double Fs = double(settings.Fs);
    if (!(Fs > 0.0 && Fs <= 1e6)) {
        estimate.status = delay_status::bad_setting;
        estimate.message = format_line("the sampling frequency must lie above 0 and at most 1000000 Hz, not %g", Fs);
        return estimate;
    }
    if (!(settings.max_ms > 0.0 && settings.max_ms <= delay_max_ms_limit)) {
        estimate.status = delay_status::bad_setting;
        estimate.message = format_line("the search range must lie above 0 and at most %.0f ms, not %g ms",
                                       delay_max_ms_limit, settings.max_ms);
        return estimate;
    }
    if (!(settings.lead_s >= 0.0 && settings.lead_s <= 1e6)) {
        estimate.status = delay_status::bad_setting;
        estimate.message = format_line("the compared leading part must lie between 0 and 1000000 s, not %g s",
                                       settings.lead_s);
        return estimate;
    }
    if (settings.lead_s > 0.0) {
        const auto lead = std::size_t(std::llround(settings.lead_s * Fs));
        reference = reference.first(std::min(reference.size(), lead));
        processed = processed.first(std::min(processed.size(), lead));
    }
    estimate.reference_samples = std::int64_t(reference.size());
    estimate.processed_samples = std::int64_t(processed.size());
    estimate.max_lag = std::min(std::int64_t(std::llround(settings.max_ms * Fs / 1000.0)),
                                std::min(estimate.reference_samples, estimate.processed_samples) / 2);

    const auto silent = [](std::span<const std::int16_t> s) {
        return std::all_of(s.begin(), s.end(), [&](std::int16_t v) { return v == s.front(); });
    };
    if (silent(reference) || silent(processed)) {
        const bool ref_silent = silent(reference);
        estimate.status = ref_silent ? delay_status::silent_reference : delay_status::silent_processed;
        estimate.message = format_line("the %s signal is silent (its %lld compared samples are all equal)",
                                       ref_silent ? "reference" : "processed",
                                       (long long)(ref_silent ? estimate.reference_samples
                                                              : estimate.processed_samples));
        return estimate;
    }
    const std::vector<double> curve = normalised_cross_correlation(reference, processed, estimate.max_lag);
    pick_delay_peak(curve, estimate.max_lag, estimate);
    return estimate;
}

}  // namespace bandlvl
