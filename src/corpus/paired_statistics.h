// Statistics of paired differences: exact mean, median, a seeded bootstrap
// interval, the Wilcoxon signed-rank test, its effect size, Holm's correction.
#pragma once

#include <cstdint>
#include <vector>

namespace bandlvl {

// The correctly rounded mean: the exact sum of the values (Shewchuk's
// partials, as Python's math.fsum) rounded once, divided by their count. NaN
// for no value.
double exact_mean(const std::vector<double>& values);

// The middle value of the sorted values, or the mean of the two middle ones.
double median_of(std::vector<double> values);

// Linear interpolation between sorted values at position (n - 1) q, as
// numpy.percentile's default.
double sorted_quantile(const std::vector<double>& sorted, double q);

// The percentile bootstrap interval of the mean: resamples draws of the values
// with replacement, each resample's mean taken by adding its values in draw
// order, and the (1 - level) / 2 and (1 + level) / 2 quantiles of those means.
// Draws come from std::mt19937_64 seeded with seed (its output is fixed by the
// C++ standard); a draw r picks index floor(r n / 2^64) (the high word of the
// 128-bit product), so the bytes are the same on every platform. Every call
// starts the generator afresh. One value: the interval is that value.
struct interval {
    double low, high;
};
interval bootstrap_mean_interval(const std::vector<double>& values, std::uint64_t seed, int resamples,
                                 double level);

// The two-sided Wilcoxon signed-rank test of the differences against 0, as
// scipy.stats.wilcoxon(d, zero_method="wilcox", correction=False, method=...)
// computes it: zero differences are left out; with at most 50 nonzero
// differences and neither zeros nor tied magnitudes, the exact distribution of
// the rank sum (method="exact"), else the normal approximation with the tie
// correction of the variance (method="approx"). With no nonzero difference the
// p-value is 1. The effect size is the matched-pairs rank-biserial correlation
// (R+ - R-) / (R+ + R-) over the nonzero differences: +1 when every difference
// is positive, 0 with none.
struct signed_rank_test {
    long nonzero = 0;
    double r_plus = 0.0, r_minus = 0.0;
    bool exact = false;
    double z = 0.0;  // approximation only
    double p_value = 1.0;
    double effect_size = 0.0;
};
signed_rank_test wilcoxon_signed_rank(const std::vector<double>& differences);

// Holm's step-down adjusted p-values, in the order given.
std::vector<double> holm_adjusted(const std::vector<double>& p_values);

}  // namespace bandlvl
