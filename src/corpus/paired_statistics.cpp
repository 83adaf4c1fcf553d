// Paired statistics: the bootstrap, the signed-rank test and Holm's correction.
#include "corpus/paired_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include <boost/math/distributions/normal.hpp>

namespace bandlvl {

// Reduces paired differences to a mean, a median, a bootstrap interval and a signed-rank result,
// and adjusts a family of p-values for multiple testing. The functions keep no state between
// calls, so equal arguments give equal results. The bootstrap sorts its resample means before it
// hands them to sorted_quantile, which relies on that order and does not check it. Empty input
// gives NaN from the mean, the median, the quantile and the interval, but a p-value of 1 from the
// test.
double exact_mean(const std::vector<double>& values)
{
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    // Shewchuk's exact partials: their sum is the exact sum of the values.
    std::vector<double> partials;
    for (double x : values) {
        std::size_t used = 0;
        for (double y : partials) {
            // The larger magnitude must be in x, or low would not be the exact rounding error of
            // the addition. With x = 1e16 and y = 1, high stays 1e16 and low keeps the lost 1.
            if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
            const double high = x + y;
            const double low = y - (high - x);
            // The write index never passes the element being read, so the partials are compacted
            // in place while the loop still walks them.
            if (low != 0.0) partials[used++] = low;
            x = high;
        }
        partials.resize(used);
        partials.push_back(x);
    }
    // Rounded once, from the top, with the half-way case that the partials
    // below decide (as math.fsum).
    double sum = 0.0;
    if (!partials.empty()) {
        std::size_t n = partials.size();
        double high = partials[--n];
        double low = 0.0;
        while (n > 0) {
            const double x = high;
            const double y = partials[--n];
            high = x + y;
            const double y_rounded = high - x;
            low = y - y_rounded;
            if (low != 0.0) break;
        }
        // The addition may have rounded an exact tie to even although smaller partials push the
        // true sum past the half-way point. With low = 1 at 1e16 and a positive partial below, y
        // is 2 and high becomes 1e16 + 2. The equality test leaves high alone when low was not
        // exactly half a step.
        if (n > 0 && ((low < 0.0 && partials[n - 1] < 0.0) || (low > 0.0 && partials[n - 1] > 0.0))) {
            const double y = low * 2.0;
            const double x = high + y;
            if (y == x - high) high = x;
        }
        sum = high;
    }
    return sum / double(values.size());
}

// Sorts its own copy, so the caller's order survives. The values 1, 2, 4, 10 give (2 + 4) / 2 = 3.
double median_of(std::vector<double> values)
{
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double sorted_quantile(const std::vector<double>& sorted, double q)
{
    if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
    const double position = double(sorted.size() - 1) * q;
    const auto below = static_cast<std::size_t>(std::floor(position));
    // Catches q = 1 and a single value, where sorted[below + 1] would lie past the end.
    if (below + 1 >= sorted.size()) return sorted.back();
    const double fraction = position - double(below);
    return sorted[below] + fraction * (sorted[below + 1] - sorted[below]);
}

namespace {

// The high 64 bits of the 128-bit product a b, from 32-bit halves.
std::uint64_t high_product(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t a_low = a & 0xffffffffu, a_high = a >> 32;
    const std::uint64_t b_low = b & 0xffffffffu, b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    const std::uint64_t high_high = a_high * b_high;
    // Three terms below 2^32 cannot overflow 64 bits, and what exceeds 32 bits here is the carry
    // into the high word. For a = 2^63 and b = 10 the result is 5.
    const std::uint64_t middle = (low_low >> 32) + (high_low & 0xffffffffu) + (low_high & 0xffffffffu);
    return high_high + (high_low >> 32) + (low_high >> 32) + (middle >> 32);
}

}  // namespace

interval bootstrap_mean_interval(const std::vector<double>& values, std::uint64_t seed, int resamples,
                                 double level)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (values.empty() || resamples < 1) return {nan, nan};
    if (values.size() == 1) return {values[0], values[0]};
    std::mt19937_64 generator(seed);
    const std::uint64_t n = values.size();
    std::vector<double> means(static_cast<std::size_t>(resamples));
    for (double& mean : means) {
        double sum = 0.0;
        // The high word of a 64-bit draw times n is below n, so the index needs no further bound.
        // A standard library distribution could pick other indices on another platform, and
        // another summation order could change the last bits.
        for (std::uint64_t i = 0; i < n; ++i) sum += values[static_cast<std::size_t>(high_product(generator(), n))];
        mean = sum / double(n);
    }
    std::sort(means.begin(), means.end());
    return {sorted_quantile(means, (1.0 - level) / 2.0), sorted_quantile(means, (1.0 + level) / 2.0)};
}

namespace {

double normal_two_sided(double z)
{
    const boost::math::normal standard_normal;
    // The complement computes the upper tail directly; 1 - cdf would cancel to 0 for a large z.
    return std::min(1.0, 2.0 * boost::math::cdf(boost::math::complement(standard_normal, std::fabs(z))));
}

}  // namespace

signed_rank_test wilcoxon_signed_rank(const std::vector<double>& differences)
{
    signed_rank_test test;
    std::vector<double> nonzero;
    for (double d : differences)
        if (d != 0.0) nonzero.push_back(d);
    const bool zeros = nonzero.size() != differences.size();
    const std::size_t n = nonzero.size();
    test.nonzero = long(n);
    if (n == 0) return test;

    // Ranks of the magnitudes, tied magnitudes sharing their mean rank.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return std::fabs(nonzero[a]) < std::fabs(nonzero[b]); });
    double tie_term = 0.0;  // the sum of t (t^2 - 1) over the groups of t tied magnitudes
    for (std::size_t first = 0; first < n;) {
        std::size_t end = first + 1;
        while (end < n && std::fabs(nonzero[order[end]]) == std::fabs(nonzero[order[first]])) ++end;
        // The group holds the ranks first + 1 to end, whose mean this is. For magnitudes 1, 2, 2,
        // 5 the tied pair has first = 1 and end = 3, so both get 2.5, and tie_term grows by 2 * 3
        // = 6.
        const double rank = double(first + 1 + end) / 2.0;
        const double t = double(end - first);
        tie_term += t * (t * t - 1.0);
        for (std::size_t i = first; i < end; ++i) (nonzero[order[i]] > 0.0 ? test.r_plus : test.r_minus) += rank;
        first = end;
    }
    const double nd = double(n);
    const double total = nd * (nd + 1.0) / 2.0;
    test.effect_size = (test.r_plus - test.r_minus) / total;

    test.exact = n <= 50 && !zeros && tie_term == 0.0;
    if (test.exact) {
        // Counts of the subsets of the ranks 1..n by their sum: the null
        // distribution of R+ (at most 2^50 subsets, exact in 64 bits).
        const auto max_sum = static_cast<std::size_t>(total);
        std::vector<std::uint64_t> count(max_sum + 1, 0);
        count[0] = 1;
        // Adds one rank at a time. The sums run downwards so that count[s - k] does not yet
        // include rank k; upwards, a rank could be used twice. For n = 3 the counts of the sums 0
        // to 6 are 1, 1, 1, 2, 1, 1, 1.
        for (std::size_t k = 1; k <= n; ++k)
            for (std::size_t s = max_sum; s >= k; --s) count[s] += count[s - k];
        const auto r = static_cast<std::size_t>(test.r_plus);
        if (2 * r == max_sum) {
            test.p_value = 1.0;
        } else {
            const double all = std::ldexp(1.0, int(n));
            // Both tails include r itself. Five positive differences give r = 15, above = 1 and a
            // p-value of 2 * 1 / 32 = 0.0625.
            double below = 0.0, above = 0.0;
            for (std::size_t s = 0; s <= r; ++s) below += double(count[s]);
            for (std::size_t s = r; s <= max_sum; ++s) above += double(count[s]);
            test.p_value = std::min(1.0, 2.0 * std::min(below, above) / all);
        }
        return test;
    }
    const double mean = nd * (nd + 1.0) / 4.0;
    const double variance = (nd * (nd + 1.0) * (2.0 * nd + 1.0) - 0.5 * tie_term) / 24.0;
    // The smaller rank sum is at most the mean, so z is never positive.
    test.z = (std::min(test.r_plus, test.r_minus) - mean) / std::sqrt(variance);
    test.p_value = normal_two_sided(test.z);
    return test;
}

std::vector<double> holm_adjusted(const std::vector<double>& p_values)
{
    const std::size_t m = p_values.size();
    std::vector<std::size_t> order(m);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p_values[a] < p_values[b]; });
    std::vector<double> adjusted(m);
    double running = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        // The running maximum keeps a larger p-value from ending up with a smaller adjusted one.
        // For 0.01, 0.04, 0.03 the products in sorted order are 0.03, 0.06 and 0.04; the last is
        // raised to 0.06.
        running = std::max(running, std::min(1.0, double(m - i) * p_values[order[i]]));
        adjusted[order[i]] = running;
    }
    return adjusted;
}

}  // namespace bandlvl
