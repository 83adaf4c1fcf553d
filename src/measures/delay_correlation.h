// The two ways the delay estimate computes the normalised cross-correlation
// r(k) of bandlvl/delay.h: fast for every searched lag at once (FFTW, block by
// block, in memory that does not grow with the signals), and by its definition
// at a few lags (the project's own sums in a fixed order, the same bits on
// every processor). Both read the signals through sample_stream, in passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bandlvl/delay.h"

namespace bandlvl {

// The estimate's buffers come straight from the system (page-aligned, at
// least as aligned as FFTW's own allocations) and go back to it when freed.
// From malloc, a pool of worker threads would each keep its largest buffers
// resident between estimates (glibc's per-thread arenas and its adaptive
// mmap threshold), so the process would hold the high-water mark of every
// worker instead of the buffers in use.
void* system_pages(std::size_t bytes);
void free_system_pages(void* pages, std::size_t bytes);

template <class T>
struct system_allocator {
    using value_type = T;
    system_allocator() = default;
    template <class U>
    system_allocator(const system_allocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(system_pages(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { free_system_pages(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const system_allocator<U>&) const noexcept
    {
        return true;
    }
};
template <class T>
using system_vector = std::vector<T, system_allocator<T>>;

// A delay_signal read in passes from a known length: positions below 0 or at
// or beyond the length read as zeros without asking the signal. Within a pass
// each read starts where the previous one ended.
class sample_stream {
public:
    sample_stream(delay_signal& signal, std::int64_t length) : signal_(signal), length_(length) {}
    std::int64_t length() const { return length_; }
    // Starts a pass at position (which may be negative).
    void start(std::int64_t position) { position_ = position; }
    // Fills out with the next out.size() samples; false when the signal
    // reported an error or ended before its length (and from then on).
    bool next(std::span<std::int16_t> out);
    bool failed() const { return failed_; }

private:
    delay_signal& signal_;
    std::int64_t length_;
    std::int64_t position_ = 0;
    bool failed_ = false;
};

// One signal's leading part as the estimate sees it.
struct signal_part {
    sample_stream* stream = nullptr;
    double mean = 0.0;  // sum of the samples in order, over their count
};

// The curve of every lag from -max_lag to +max_lag (2 max_lag + 1 values,
// lag -max_lag first), with for each a bound on how far the value may lie from
// the one by definition (direct_correlation), +infinity where it cannot be
// bounded (an overlap of almost no energy). An overlap without samples or
// energy gives 0 (with bound 0 when it is certainly empty).
struct approximate_curve {
    system_vector<double> value;
    system_vector<float> bound;
};

// The curve through FFTW's double-precision transforms, block by block over
// the reference and in chunks of lags, with the overlap energies from running
// sums. Memory: about 2 MiB of buffers and 12 bytes a lag, whatever the
// signals' lengths. False on a read error (the curve is then
// incomplete).
bool fast_correlation(const signal_part& reference, const signal_part& processed, std::int64_t max_lag,
                      approximate_curve& curve);

// r(k) by its definition at each of lags (ascending, no repeats) into values:
// with a[n] = reference[n] - mean and b[n] = processed[n + k] - mean, over the
// overlap from its first n upward, the sums xy += a b, xx += a a, yy += b b in
// double, and r = xy / sqrt(xx yy), or 0 where xx or yy is 0. False on a read
// error.
bool direct_correlation(const signal_part& reference, const signal_part& processed,
                        std::span<const std::int64_t> lags, std::span<double> values);

}  // namespace bandlvl
