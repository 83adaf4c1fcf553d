// The delay estimate: the leading parts' means, the curve, and the peak chosen
// by values summed by their definition.
#include "measures/delay_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

#include "measures/delay_correlation.h"

namespace bandlvl {

namespace {

// The values reach snprintf unchecked, because the format warnings are switched off below, so each
// caller must match its conversions itself; that is why the 64-bit lags are cast to long long for
// %lld.
std::string format_line(const char* format, auto... values)
{
    char text[320];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // Text beyond 319 characters is cut off rather than written past the buffer.
    std::snprintf(text, sizeof text, format, values...);
#pragma GCC diagnostic pop
    return text;
}

// A signal in memory, read as a delay_signal.
class span_signal final : public delay_signal {
public:
    explicit span_signal(std::span<const std::int16_t> samples) : samples_(samples) {}
    // Gives the samples from start on and returns how many: fewer than asked near the end, 0 at
    // the end. start must not be negative, as the clamp limits only the count.
    std::int64_t read(std::int64_t start, std::span<std::int16_t> out) override
    {
        const auto size = std::int64_t(samples_.size());
        // With 10 samples, start 8 and room for 4, this is clamp(2, 0, 4) = 2.
        const std::int64_t n = std::clamp<std::int64_t>(size - start, 0, std::int64_t(out.size()));
        std::copy_n(samples_.begin() + std::ptrdiff_t(start), std::size_t(n), out.begin());
        return n;
    }

private:
    // Only a view: the caller's samples must outlive this object.
    std::span<const std::int16_t> samples_;
};

// What the first pass finds of a signal's leading part (at most limit samples).
struct part_facts {
    bool read_ok = true;
    std::int64_t length = 0;
    // The samples are integers, so the sum is exact as long as its magnitude stays below 2^53.
    double sum = 0.0;  // of the samples in order
    // A constant signal counts as silent whatever its level, since nothing is left of it once the
    // mean is taken off.
    bool silent = true;  // all samples equal (or none)
};

// Reads from position 0 until limit samples are in or the signal returns 0, keeping one piece in
// memory at a time. After an error only read_ok means anything; the other facts cover just what
// was read before it.
part_facts facts_of(delay_signal& signal, std::int64_t limit)
{
    part_facts facts;
    std::vector<std::int16_t> piece(16384);
    std::int16_t first = 0;
    while (facts.length < limit) {
        // With a limit of 20000 the first request is for 16384 samples and, if that is filled, the
        // second for 3616.
        const auto want = std::size_t(std::min<std::int64_t>(std::int64_t(piece.size()), limit - facts.length));
        const std::int64_t got = signal.read(facts.length, std::span(piece.data(), want));
        // A negative count is a read error, and a count above the request is treated as one before
        // piece is indexed with it.
        if (got < 0 || got > std::int64_t(want)) {
            facts.read_ok = false;
            return facts;
        }
        // Taken once, from the very first sample, so that a change of level between two pieces
        // also clears silent.
        if (facts.length == 0 && got > 0) first = piece[0];
        for (std::int64_t i = 0; i < got; ++i) {
            facts.sum += double(piece[std::size_t(i)]);
            if (piece[std::size_t(i)] != first) facts.silent = false;
        }
        facts.length += got;
        // Only a count of 0 ends the signal; a short read just moves the next request forward.
        if (got == 0) break;
    }
    return facts;
}

double mean_of(const part_facts& facts) { return facts.length == 0 ? 0.0 : facts.sum / double(facts.length); }

// The curve to choose from: values with bounds on their distance from r(k) by
// its definition, and those values themselves, summed on request (a few lags
// at a time) and kept.
class lag_values {
public:
    using direct_sums = bool (*)(void* context, std::span<const std::int64_t> lags, std::span<double> values);
    // An exact curve: its values are r(k).
    explicit lag_values(std::span<const double> curve, std::int64_t max_lag) : curve_(curve), max_lag_(max_lag) {}
    // curve, bound and context are kept as views and a pointer, so they must outlive this object.
    // bound needs one entry for each entry of curve.
    lag_values(std::span<const double> curve, std::span<const float> bound, std::int64_t max_lag,
               direct_sums direct, void* context)
        : curve_(curve), bound_(bound), max_lag_(max_lag), direct_(direct), context_(context)
    {
    }
    std::int64_t max_lag() const { return max_lag_; }
    // Lag -max_lag sits at index 0: with max_lag 3, lag 0 is at index 3 and lag 3 at index 6. k is
    // not checked against the range.
    double approximate(std::int64_t k) const { return curve_[std::size_t(k + max_lag_)]; }
    double bound(std::int64_t k) const { return bound_.empty() ? 0.0 : double(bound_[std::size_t(k + max_lag_)]); }
    bool failed() const { return failed_; }

    // Sums r(k) of every lag of lags not yet known, in one go.
    void fetch(std::vector<std::int64_t> lags)
    {
        // An exact curve needs no sums, and after one read error no further reads are tried.
        if (direct_ == nullptr || failed_) return;
        // Known lags are dropped first so that none is summed twice; the rest is then sorted and
        // freed of repeats, as direct_correlation requires.
        std::erase_if(lags, [&](std::int64_t k) { return known_.contains(k); });
        std::sort(lags.begin(), lags.end());
        lags.erase(std::unique(lags.begin(), lags.end()), lags.end());
        if (lags.empty()) return;
        std::vector<double> values(lags.size());
        // A failed call stores nothing, so known_ never holds a value from an incomplete pass.
        if (!direct_(context_, lags, values)) {
            failed_ = true;
            return;
        }
        for (std::size_t i = 0; i < lags.size(); ++i) known_[lags[i]] = values[i];
    }
    // r(k) (0 after a read error).
    double exact(std::int64_t k)
    {
        if (direct_ == nullptr) return approximate(k);
        // A lag not fetched before costs a call of the direct sums for itself alone, which is why
        // callers with several lags fetch them together first.
        if (!known_.contains(k)) fetch({k});
        const auto found = known_.find(k);
        // The 0 lets pick_peak run to its end after a read error; estimate_delay then sees
        // failed() and replaces the status.
        return found == known_.end() ? 0.0 : found->second;
    }
    // r(k) > level, from the curve where its bound decides.
    bool above(std::int64_t k, double level)
    {
        // For level 0.5 and bound 0.01, a value of 0.6 is above and 0.4 is not, without any
        // summing, while 0.505 has to be summed. An infinite bound passes neither test, so such a
        // lag is summed too.
        const double v = approximate(k), b = bound(k);
        if (v - b > level) return true;
        if (v + b <= level) return false;
        return exact(k) > level;
    }

private:
    std::span<const double> curve_;
    std::span<const float> bound_;  // empty: the curve is exact
    std::int64_t max_lag_;
    direct_sums direct_ = nullptr;
    void* context_ = nullptr;
    std::map<std::int64_t, double> known_;
    bool failed_ = false;
};

// The lags of [first, last] that may lie within the tie tolerance of the
// largest r(k) there, as far as the bounds tell.
std::vector<std::int64_t> candidates_of(const lag_values& values, std::int64_t first, std::int64_t last)
{
    // For 0.90 +- 0.02, 0.89 +- 0.01 and 0.80 +- 0.01 this becomes 0.88. With a tolerance of 0.01,
    // say, the first two lags stay and the third, at most 0.81, is dropped.
    double floor = -std::numeric_limits<double>::infinity();  // the largest r(k) is at least this
    for (std::int64_t k = first; k <= last; ++k) floor = std::max(floor, values.approximate(k) - values.bound(k));
    std::vector<std::int64_t> candidates;
    // The lag that set floor passes this test itself, so a range that is not empty yields at least
    // one candidate. A lag with an infinite bound is always kept.
    for (std::int64_t k = first; k <= last; ++k)
        if (values.approximate(k) + values.bound(k) >= floor - delay_tie_tolerance) candidates.push_back(k);
    return candidates;
}

// Of the lags in [first, last] whose r(k) is within the tie tolerance of the
// largest, the one nearest 0 (+k before -k). Only the candidates are summed.
std::int64_t best_lag(lag_values& values, std::int64_t first, std::int64_t last)
{
    // Needs first <= last, since candidates.front() below relies on there being a candidate.
    const std::vector<std::int64_t> candidates = candidates_of(values, first, last);
    // One request for all candidates; the exact() calls below then find their values in the map.
    values.fetch(candidates);
    double top = values.exact(candidates.front());
    for (const std::int64_t k : candidates) top = std::max(top, values.exact(k));
    std::int64_t best = 0;
    bool found = false;
    for (const std::int64_t k : candidates) {
        // Compares summed values only, so the choice among near-equal lags does not depend on the
        // rounding of the fast curve. Of tied lags 3, -1 and 1, the result is 1.
        if (values.exact(k) < top - delay_tie_tolerance) continue;
        if (!found || std::llabs(k) < std::llabs(best) || (std::llabs(k) == std::llabs(best) && k > best))
            best = k;
        found = true;
    }
    return best;
}

// Finds the peak, then the lobe around it, then the largest value outside that lobe, and derives
// the status from these. The order matters, because each step searches what the one before left
// over.
void pick_peak(lag_values& values, delay_estimate& estimate)
{
    const std::int64_t max_lag = values.max_lag();
    estimate.max_lag = max_lag;
    estimate.lag = best_lag(values, -max_lag, max_lag);
    estimate.peak = values.exact(estimate.lag);

    // The main lobe: the lags around the peak while r stays above half of it.
    std::int64_t lo = estimate.lag, hi = estimate.lag;
    // Each walk stops at the first lag at or below half the peak, or at the end of the range. With
    // 0.8 at lag 5, 0.5 at 4 and 0.3 at 3, lo ends at 4. For a peak of 0 or less the lobe is the
    // peak's lag alone.
    if (estimate.peak > 0.0) {
        while (lo > -max_lag && values.above(lo - 1, estimate.peak / 2)) --lo;
        while (hi < max_lag && values.above(hi + 1, estimate.peak / 2)) ++hi;
    }
    estimate.second_lag = 0;
    estimate.second_peak = 0.0;
    // Needed besides the 0.0 above, so that a negative second peak is recorded too.
    bool second_found = false;
    // With max_lag 10 and a lobe from -1 to 3, the sides are -10 to -2 and 4 to 10. A lobe that
    // reaches an end of the range leaves first > last there, and that side is skipped.
    const std::pair<std::int64_t, std::int64_t> sides[] = {{-max_lag, lo - 1}, {hi + 1, max_lag}};
    std::vector<std::int64_t> both;  // summed in one go
    for (const auto& [first, last] : sides) {
        if (first > last) continue;
        const std::vector<std::int64_t> side = candidates_of(values, first, last);
        both.insert(both.end(), side.begin(), side.end());
    }
    // best_lag below works out the same candidates again for each side and finds them all known,
    // so it causes no further sums.
    values.fetch(both);
    for (const auto& [first, last] : sides) {
        if (first > last) continue;
        const std::int64_t k = best_lag(values, first, last);
        if (!second_found || values.exact(k) > estimate.second_peak) {
            estimate.second_lag = k;
            estimate.second_peak = values.exact(k);
            second_found = true;
        }
    }

    // The first condition that holds decides: a weak peak is reported as weak even when it also
    // lies at the edge or has a rival.
    if (estimate.peak < delay_min_peak) {
        estimate.status = delay_status::weak_peak;
        estimate.message = format_line("the largest normalised cross-correlation, %.3f at %lld samples, "
                                       "is below %.2f",
                                       estimate.peak, (long long)estimate.lag, delay_min_peak);
    } else if (std::llabs(estimate.lag) == max_lag) {
        // With max_lag 0 the only lag is also the edge, so a strong peak ends up here.
        estimate.status = delay_status::peak_at_edge;
        estimate.message = format_line("the normalised cross-correlation peaks at %.3f at %lld samples, the edge "
                                       "of the searched range of +-%lld samples, so the delay may lie outside "
                                       "it: widen the range",
                                       estimate.peak, (long long)estimate.lag, (long long)max_lag);
    } else if (second_found && estimate.second_peak >= delay_max_second_ratio * estimate.peak) {
        estimate.status = delay_status::ambiguous_peak;
        estimate.message = format_line("the normalised cross-correlation peaks at %.3f at %lld samples "
                                       "and again at %.3f at %lld samples (at least %.0f %% of it)",
                                       estimate.peak, (long long)estimate.lag, estimate.second_peak,
                                       (long long)estimate.second_lag, 100.0 * delay_max_second_ratio);
    } else {
        estimate.status = delay_status::ok;
        // The estimate belongs to the caller and may still carry an earlier message.
        estimate.message.clear();
    }
}

struct both_parts {
    const signal_part* reference;
    const signal_part* processed;
};

// Adapts direct_correlation to the plain function pointer of lag_values, which cannot capture the
// two parts; context must therefore point to a both_parts.
bool direct_of_parts(void* context, std::span<const std::int64_t> lags, std::span<double> values)
{
    const auto* parts = static_cast<const both_parts*>(context);
    return direct_correlation(*parts->reference, *parts->processed, lags, values);
}

delay_estimate unreadable(bool reference)
{
    delay_estimate estimate;
    estimate.status = reference ? delay_status::unreadable_reference : delay_status::unreadable_processed;
    estimate.message = format_line("the %s signal could not be read", reference ? "reference" : "processed");
    return estimate;
}

}  // namespace

// Returns the values of the fast curve and drops their bounds, so they may differ slightly from
// the sums by definition.
std::vector<double> normalised_cross_correlation(std::span<const std::int16_t> reference,
                                                 std::span<const std::int16_t> processed,
                                                 std::int64_t max_lag)
{
    span_signal x(reference), y(processed);
    sample_stream xs(x, std::int64_t(reference.size())), ys(y, std::int64_t(processed.size()));
    const part_facts x_facts = facts_of(x, xs.length()), y_facts = facts_of(y, ys.length());
    const signal_part x_part{&xs, mean_of(x_facts)}, y_part{&ys, mean_of(y_facts)};
    approximate_curve curve;
    fast_correlation(x_part, y_part, max_lag, curve);
    return std::vector<double>(curve.value.begin(), curve.value.end());
}

// Takes curve as exact, so nothing is summed or read; it must hold 2 max_lag + 1 values.
void pick_delay_peak(std::span<const double> curve, std::int64_t max_lag, delay_estimate& estimate)
{
    lag_values values(curve, max_lag);
    pick_peak(values, estimate);
}

// Checks the settings, reads each signal once for its facts, then computes the curve and picks the
// peak. Each early return leaves the later fields at their defaults.
delay_estimate estimate_delay(delay_signal& reference, delay_signal& processed, const delay_settings& settings)
{
    delay_estimate estimate;
    const double Fs = double(settings.Fs);
    // Written as a negated range so that NaN, which fails every comparison, is rejected as well;
    // the two checks below do the same.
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
    // A lead of 0 means the whole signal; 10 s at 48000 Hz gives 480000 samples. A lead that
    // rounds to 0 samples leaves both parts empty, which is then reported as silent.
    const std::int64_t limit = settings.lead_s > 0.0 ? std::int64_t(std::llround(settings.lead_s * Fs))
                                                     : std::numeric_limits<std::int64_t>::max();
    const part_facts x_facts = facts_of(reference, limit);
    if (!x_facts.read_ok) return unreadable(true);
    const part_facts y_facts = facts_of(processed, limit);
    if (!y_facts.read_ok) return unreadable(false);
    estimate.reference_samples = x_facts.length;
    estimate.processed_samples = y_facts.length;
    // Half the shorter part is the most that is searched, so every lag still overlaps in at least
    // half of it. At 48000 Hz, 20 ms is 960 lags, but a shorter part of 1000 samples limits it to
    // 500.
    estimate.max_lag = std::min(std::int64_t(std::llround(settings.max_ms * Fs / 1000.0)),
                                std::min(estimate.reference_samples, estimate.processed_samples) / 2);

    // Tested before the curve, as a constant part has no energy to normalise by. If both are
    // silent, the reference is named.
    if (x_facts.silent || y_facts.silent) {
        estimate.status = x_facts.silent ? delay_status::silent_reference : delay_status::silent_processed;
        estimate.message = format_line("the %s signal is silent (its %lld compared samples are all equal)",
                                       x_facts.silent ? "reference" : "processed",
                                       (long long)(x_facts.silent ? estimate.reference_samples
                                                                  : estimate.processed_samples));
        return estimate;
    }

    // Fixed to the lengths just measured, so the later passes cover exactly the samples the means
    // were taken from.
    sample_stream xs(reference, x_facts.length), ys(processed, y_facts.length);
    const signal_part x_part{&xs, mean_of(x_facts)}, y_part{&ys, mean_of(y_facts)};
    approximate_curve curve;
    const bool read = fast_correlation(x_part, y_part, estimate.max_lag, curve);
    both_parts parts{&x_part, &y_part};
    // values points into curve and parts, which therefore have to stay in place until the peak is
    // picked.
    lag_values values(curve.value, curve.bound, estimate.max_lag, direct_of_parts, &parts);
    if (read) pick_peak(values, estimate);
    // A read can fail in the fast pass or later, in the direct sums during pick_peak. Either way
    // the status and message are replaced, while the other fields keep what was filled in.
    if (!read || values.failed()) {
        const delay_estimate failed = unreadable(xs.failed());
        estimate.status = failed.status;
        estimate.message = failed.message;
    }
    return estimate;
}

delay_estimate estimate_delay(std::span<const std::int16_t> reference,
                              std::span<const std::int16_t> processed,
                              const delay_settings& settings)
{
    span_signal x(reference), y(processed);
    return estimate_delay(x, y, settings);
}

}  // namespace bandlvl
