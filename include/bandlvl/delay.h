// bandlvl's delay estimate: how many samples a processed signal lags its
// reference, found as the lag of the largest normalised cross-correlation.
//
// Definition. Of each signal only its leading part is used (the first lead_s
// seconds, 60 s by default), with its mean taken off. For a lag k the two parts
// are compared where both have samples, reference sample n against processed
// sample n + k:
//     r(k) = sum x[n] y[n+k] / sqrt(sum x[n]^2 * sum y[n+k]^2)
// all three sums over that overlap, in double precision. r(k) is 1 where the
// processed part is a scaled copy of the reference part moved by k samples,
// and 0 where an overlap has no energy. Lags -max_lag .. +max_lag are
// searched, where max_lag is max_ms at the rate Fs, but at most half the
// shorter leading part, so that every compared overlap holds at least half of
// it.
//
// The curve over all lags comes from FFTW, whose last bits differ between
// processors; every value the estimate reports or decides by is r(k) summed by
// its definition instead: the means as the sum of the samples in order over
// their count, then over the overlap from its first sample on, in double,
// xy += a*b, xx += a*a, yy += b*b with a = x[n] - mean and b = y[n+k] - mean,
// and r = xy / sqrt(xx*yy) (0 where xx or yy is 0). So the lag, the peak and
// every message are the same bits on every processor.
//
// The peak is the largest r(k) (signed: a processed signal of inverted polarity
// has no trusted peak). Values within delay_tie_tolerance of the largest count
// as equal, and of equal values the one of the smallest |k| wins, +k before -k.
//
// The estimate is trusted (status ok) when all of these hold:
//   - neither leading part is silent (all samples equal);
//   - the peak is at least delay_min_peak;
//   - the peak lies inside the searched range, not at -max_lag or +max_lag
//     (there it usually is the flank of a peak further out);
//   - the second peak, the largest r(k) outside the peak's main lobe (the run
//     of lags around the peak where r stays above half the peak), stays below
//     delay_max_second_ratio times the peak.
// Otherwise the status says which rule failed (in this order); lag, peak and
// second peak are still filled with what was found.
//
// Memory: an estimate holds about 2 MiB of buffers and 12 bytes per searched
// lag (0.6 MiB at 500 ms and 48000 Hz), whatever the signals' lengths (the
// delay_signal form reads them in pieces), and the process once about 2 MiB
// of FFTW plans.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace bandlvl {

constexpr double delay_min_peak = 0.3;
constexpr double delay_max_second_ratio = 0.9;
constexpr double delay_tie_tolerance = 1e-12;
constexpr double delay_max_ms_limit = 5000.0;  // the largest max_ms accepted
constexpr double delay_default_max_ms = 500.0;
constexpr double delay_default_lead_s = 60.0;

struct delay_settings {
    float Fs = 16000.0f;                   // sampling frequency in Hz, > 0
    double max_ms = delay_default_max_ms;  // search range +-max_ms, 0 < max_ms <= 5000
    double lead_s = delay_default_lead_s;  // seconds of each signal used; 0: the whole signals
};

enum class delay_status {
    ok,
    bad_setting,       // Fs, max_ms or lead_s out of range: message says which
    silent_reference,  // the reference's leading part has no energy
    silent_processed,  // the processed signal's leading part has no energy
    weak_peak,         // peak below delay_min_peak
    ambiguous_peak,    // second peak at or above delay_max_second_ratio * peak
    peak_at_edge,      // the peak at -max_lag or +max_lag: the range is to be widened
    unreadable_reference,  // the reference signal's read reported an error
    unreadable_processed,  // the processed signal's read reported an error
};

struct delay_estimate {
    delay_status status = delay_status::ok;
    std::int64_t lag = 0;         // samples the processed signal lags (negative: leads)
    double peak = 0.0;            // r(lag)
    std::int64_t second_lag = 0;  // lag of the second peak; 0 when no lag lies outside the lobe
    double second_peak = 0.0;     // r(second_lag); 0 when no lag lies outside the lobe
    std::int64_t max_lag = 0;     // the lags searched: -max_lag .. +max_lag
    std::int64_t reference_samples = 0;  // length of the leading parts used
    std::int64_t processed_samples = 0;
    std::string message;          // not ok: one line for a person, no final line feed
    bool ok() const { return status == delay_status::ok; }
};

// A signal the estimate reads piece by piece (a file, say), so that neither
// signal has to be held in memory.
class delay_signal {
public:
    virtual ~delay_signal() = default;
    // Stores the samples start, start + 1, ... into samples and returns how
    // many it stored: samples.size(), fewer (0 included) only where the signal
    // ends, or a negative number on a read error. start >= 0. The estimate
    // reads in passes (one to find the length and mean, one per chunk of
    // 32768 lags, one or a few for the values it reports), each over part
    // of the leading part in order: the first read of a pass may start
    // anywhere (a file seeks there), every further read of the pass starts
    // where the one before it ended. Nothing beyond the leading part is
    // asked for.
    virtual std::int64_t read(std::int64_t start, std::span<std::int16_t> samples) = 0;
};

// Estimates the delay of processed against reference. Never prints; safe to
// call from several threads at once (each with its own signals).
delay_estimate estimate_delay(delay_signal& reference, delay_signal& processed,
                              const delay_settings& settings = {});

// The same for signals in memory (the estimate reads at most their leading
// parts); the result is the same bits as the delay_signal form's.
delay_estimate estimate_delay(std::span<const std::int16_t> reference,
                              std::span<const std::int16_t> processed,
                              const delay_settings& settings = {});

}  // namespace bandlvl
