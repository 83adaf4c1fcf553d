// The normalised cross-correlation of the delay estimate: through FFTW block by
// block for every lag, and by its definition at chosen lags.
#include "measures/delay_correlation.h"

#include <fftw3.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

namespace bandlvl {

void* system_pages(std::size_t bytes)
{
    void* const pages = mmap(nullptr, std::max<std::size_t>(bytes, 1), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return pages;
}

void free_system_pages(void* pages, std::size_t bytes)
{
    if (pages != nullptr) munmap(pages, std::max<std::size_t>(bytes, 1));
}

bool sample_stream::next(std::span<std::int16_t> out)
{
    if (failed_) return false;
    std::size_t done = 0;
    if (position_ < 0) {
        const auto zeros = std::size_t(std::min<std::int64_t>(-position_, std::int64_t(out.size())));
        std::fill_n(out.begin(), zeros, std::int16_t(0));
        done = zeros;
        position_ += std::int64_t(zeros);
    }
    while (done < out.size() && position_ < length_) {
        const auto want = std::size_t(std::min<std::int64_t>(std::int64_t(out.size() - done), length_ - position_));
        const std::int64_t got = signal_.read(position_, out.subspan(done, want));
        // Fewer samples than the length found in the first pass: the signal
        // changed or failed.
        if (got <= 0 || got > std::int64_t(want)) {
            failed_ = true;
            return false;
        }
        done += std::size_t(got);
        position_ += got;
    }
    std::fill(out.begin() + std::ptrdiff_t(done), out.end(), std::int16_t(0));
    position_ += std::int64_t(out.size() - done);
    return true;
}

namespace {

// FFTW's planner is not reentrant, but running one plan from several threads
// at once on their own arrays is safe (the new-array execute functions). So
// each transform size is planned once for the process, under this lock, and
// every estimate after that only loads the plan.
std::mutex planner_mutex;

// A buffer for an in-place transform of size doubles; page-aligned, so that
// FFTW's plans made on a buffer of fftw_alloc_real run on it.
system_vector<double> transform_buffer(std::int64_t size) { return system_vector<double>(std::size_t(size + 2)); }

// Transform sizes are powers of two up to 2^16: three buffers of 2^16 + 2
// doubles at most.
constexpr int largest_size_log2 = 16;

// In-place real transforms of one size, forward and inverse, made on a buffer
// from fftw_alloc_real and run with FFTW's new-array functions on other such
// buffers (fftw_alloc_real gives them all the same alignment). They live as
// long as the process.
struct size_plans {
    fftw_plan forward;
    fftw_plan inverse;
};

std::array<std::atomic<const size_plans*>, largest_size_log2 + 1> planned{};

const size_plans& plans_of(int size_log2)
{
    std::atomic<const size_plans*>& slot = planned[std::size_t(size_log2)];
    if (const size_plans* p = slot.load(std::memory_order_acquire)) return *p;
    const std::lock_guard<std::mutex> lock(planner_mutex);
    if (const size_plans* p = slot.load(std::memory_order_relaxed)) return *p;
    const int size = 1 << size_log2;
    double* const scratch = fftw_alloc_real(std::size_t(size + 2));
    if (!scratch) throw std::bad_alloc();
    auto* const bins = reinterpret_cast<fftw_complex*>(scratch);
    const fftw_plan forward = fftw_plan_dft_r2c_1d(size, scratch, bins, FFTW_ESTIMATE);
    const fftw_plan inverse = fftw_plan_dft_c2r_1d(size, bins, scratch, FFTW_ESTIMATE);
    fftw_free(scratch);
    if (!forward || !inverse) throw std::bad_alloc();
    const auto* made = new size_plans{forward, inverse};
    slot.store(made, std::memory_order_release);
    return *made;
}

// The running sum of the squares of a signal's samples minus its mean, fed in
// order, kept at the positions where an overlap of the chunk's lags begins or
// ends: at(i) is the sum over samples 0 .. i-1 for i in [head_first, head_last]
// or [tail_first, tail_last].
class square_sums {
public:
    square_sums(std::int64_t head_first, std::int64_t head_last, std::int64_t tail_first, std::int64_t tail_last)
        : head_first_(head_first), head_last_(head_last), tail_first_(tail_first), tail_last_(tail_last),
          head_(std::size_t(head_last - head_first + 1)), tail_(std::size_t(tail_last - tail_first + 1))
    {
    }
    void add(double d) { add_all(&d, 1); }
    // The n values d[0] .. d[n-1], in order.
    void add_all(const double* d, std::int64_t n)
    {
        double sum = sum_;
        std::int64_t position = position_;
        for (std::int64_t i = 0; i < n; ++i) {
            if (position >= head_first_ && position <= head_last_) head_[std::size_t(position - head_first_)] = sum;
            if (position >= tail_first_ && position <= tail_last_) tail_[std::size_t(position - tail_first_)] = sum;
            sum += d[i] * d[i];
            ++position;
        }
        sum_ = sum;
        position_ = position;
    }
    // After the last sample: keeps the sum over all of them.
    void finish() { keep(); }
    double at(std::int64_t i) const
    {
        return i >= head_first_ && i <= head_last_ ? head_[std::size_t(i - head_first_)]
                                                   : tail_[std::size_t(i - tail_first_)];
    }
    double total() const { return sum_; }

private:
    void keep()
    {
        if (position_ >= head_first_ && position_ <= head_last_) head_[std::size_t(position_ - head_first_)] = sum_;
        if (position_ >= tail_first_ && position_ <= tail_last_) tail_[std::size_t(position_ - tail_first_)] = sum_;
    }
    std::int64_t head_first_, head_last_, tail_first_, tail_last_;
    system_vector<double> head_, tail_;
    double sum_ = 0.0;
    std::int64_t position_ = 0;
};

// The overlap of lag k: reference samples n0 .. n1-1 against processed samples
// n0+k .. n1-1+k; empty where n1 <= n0.
struct overlap {
    std::int64_t n0, n1;
};
overlap overlap_of(std::int64_t k, std::int64_t L, std::int64_t M)
{
    return {std::max<std::int64_t>(0, -k), std::min(L, M - k)};
}

// Rounds a non-negative bound up to single precision.
float bound_upward(double bound)
{
    if (!(bound < double(std::numeric_limits<float>::max()))) return std::numeric_limits<float>::infinity();
    float f = float(bound);
    if (double(f) < bound) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

constexpr double unit_roundoff = DBL_EPSILON / 2;

}  // namespace

bool fast_correlation(const signal_part& reference, const signal_part& processed, std::int64_t max_lag,
                      approximate_curve& curve)
{
    sample_stream& xs = *reference.stream;
    sample_stream& ys = *processed.stream;
    const std::int64_t L = xs.length(), M = ys.length();
    const std::int64_t lags = 2 * max_lag + 1;
    curve.value.assign(std::size_t(lags), 0.0);
    curve.bound.assign(std::size_t(lags), 0.0f);
    if (L == 0 || M == 0) return true;

    // Chunks of at most half the largest transform's lags, of equal widths.
    const std::int64_t chunk_limit = std::int64_t(1) << (largest_size_log2 - 1);
    const std::int64_t chunks = (lags + chunk_limit - 1) / chunk_limit;
    const std::int64_t width = (lags + chunks - 1) / chunks;
    // The transform holds a block of the reference and its window of the
    // processed signal, block + width - 1 samples: about 4 widths, or the whole
    // reference in one block where it is shorter.
    int size_log2 = 1;
    while ((std::int64_t(1) << size_log2) < std::min(L + width - 1, 4 * width) && size_log2 < largest_size_log2)
        ++size_log2;
    const std::int64_t size = std::int64_t(1) << size_log2;
    const std::int64_t block = size - width + 1;
    const std::int64_t blocks = (L + block - 1) / block;
    const std::int64_t bins = size / 2 + 1;
    const size_plans& plan = plans_of(size_log2);

    system_vector<double> x_buffer = transform_buffer(size);
    system_vector<double> y_buffer = transform_buffer(size);
    system_vector<double> sum_buffer = transform_buffer(size);
    double* const x = x_buffer.data();
    double* const y = y_buffer.data();
    double* const sum = sum_buffer.data();
    auto* const x_bins = reinterpret_cast<fftw_complex*>(x);
    auto* const y_bins = reinterpret_cast<fftw_complex*>(y);
    auto* const sum_bins = reinterpret_cast<fftw_complex*>(sum);
    system_vector<std::int16_t> x_samples(static_cast<std::size_t>(block));
    system_vector<std::int16_t> y_window(std::size_t(block + width - 1));

    for (std::int64_t first = -max_lag; first <= max_lag; first += width) {
        const std::int64_t last = std::min(first + width - 1, max_lag);
        const std::int64_t w = last - first + 1;
        const auto clamp_to = [](std::int64_t i, std::int64_t n) { return std::clamp<std::int64_t>(i, 0, n); };
        square_sums x_squares(clamp_to(-last, L), clamp_to(-first, L), clamp_to(M - last, L), clamp_to(M - first, L));
        square_sums y_squares(clamp_to(first, M), clamp_to(last, M), clamp_to(L + first, M), clamp_to(L + last, M));
        std::fill(sum, sum + 2 * bins, 0.0);

        // The processed signal is read in order from 0 or from the chunk's
        // first lag: samples before the first window only count in the sums.
        xs.start(0);
        ys.start(std::min<std::int64_t>(first, 0));
        for (std::int64_t done = 0; done < std::min(first, M);) {
            const std::int64_t n = std::min(std::int64_t(y_window.size()), std::min(first, M) - done);
            const std::span<std::int16_t> piece(y_window.data(), std::size_t(n));
            if (!ys.next(piece)) return false;
            for (const std::int16_t v : piece) y_squares.add(double(v) - processed.mean);
            done += n;
        }
        if (first > M) ys.start(first);
        // Window b holds processed samples b*block + first .. b*block + last + block - 1.
        std::int64_t y_fed = first;  // the first sample of the window not yet in the sums
        const std::int64_t y_length = block + w - 1;
        for (std::int64_t b = 0; b < blocks; ++b) {
            const std::int64_t x_start = b * block;
            if (!xs.next(x_samples)) return false;
            const std::int64_t x_valid = std::clamp<std::int64_t>(L - x_start, 0, block);
            for (std::int64_t j = 0; j < x_valid; ++j) x[j] = double(x_samples[std::size_t(j)]) - reference.mean;
            std::fill(x + x_valid, x + size + 2, 0.0);
            x_squares.add_all(x, x_valid);

            const std::int64_t y_start = x_start + first;
            if (b == 0) {
                if (!ys.next(std::span(y_window.data(), std::size_t(y_length)))) return false;
            } else {
                std::memmove(y_window.data(), y_window.data() + block, std::size_t(w - 1) * sizeof(std::int16_t));
                if (!ys.next(std::span(y_window.data() + (w - 1), std::size_t(block)))) return false;
            }
            // Samples before 0 and from M on are zeros.
            const std::int64_t y_low = std::clamp<std::int64_t>(-y_start, 0, y_length);
            const std::int64_t y_high = std::clamp<std::int64_t>(M - y_start, 0, y_length);
            std::fill(y, y + y_low, 0.0);
            for (std::int64_t j = y_low; j < y_high; ++j) y[j] = double(y_window[std::size_t(j)]) - processed.mean;
            std::fill(y + std::max(y_low, y_high), y + size + 2, 0.0);
            const std::int64_t new_from = std::max(y_low, y_fed - y_start);
            if (y_high > new_from) y_squares.add_all(y + new_from, y_high - new_from);
            y_fed = std::max(y_fed, y_start + y_length);

            fftw_execute_dft_r2c(plan.forward, x, x_bins);
            fftw_execute_dft_r2c(plan.forward, y, y_bins);
            // conj(X) Y: its inverse holds sum x[j] y[j+m] at index m.
            for (std::int64_t i = 0; i < bins; ++i) {
                const double ar = x_bins[i][0], ai = x_bins[i][1];
                const double br = y_bins[i][0], bi = y_bins[i][1];
                sum_bins[i][0] += ar * br + ai * bi;
                sum_bins[i][1] += ar * bi - ai * br;
            }
        }
        x_squares.finish();
        y_squares.finish();
        fftw_execute_dft_c2r(plan.inverse, sum_bins, sum);

        // How far the values may lie from the direct sums: the running sums'
        // rounding (each at most about n u times the total), the transforms'
        // (about log2(size) u times the norms, per block) and the direct sums'
        // own, four times over.
        const double X2 = x_squares.total(), Y2 = y_squares.total();
        const double u = unit_roundoff;
        const double x_error = 4 * u * double(L + 2) * X2;
        const double y_error = 4 * u * double(M + 2) * Y2;
        const double transform_error = 16 * u * double(2 * size_log2 + blocks + 4) *
                                       std::sqrt(X2 * Y2 * (2.0 + double(w) / double(block)));
        for (std::int64_t m = 0; m < w; ++m) {
            const std::int64_t k = first + m;
            const auto i = std::size_t(k + max_lag);
            const overlap o = overlap_of(k, L, M);
            if (o.n1 <= o.n0) continue;
            const double x_energy = x_squares.at(o.n1) - x_squares.at(o.n0);
            const double y_energy = y_squares.at(o.n1 + k) - y_squares.at(o.n0 + k);
            const double product = sum[m] / double(size);
            if (!(x_energy > 2 * x_error && y_energy > 2 * y_error)) {
                curve.value[i] = x_energy > 0.0 && y_energy > 0.0 ? product / std::sqrt(x_energy * y_energy) : 0.0;
                curve.bound[i] = std::numeric_limits<float>::infinity();
                continue;
            }
            const double norm = std::sqrt(x_energy * y_energy);
            const double r = product / norm;
            curve.value[i] = r;
            curve.bound[i] = bound_upward(4 * (std::abs(r) * (x_error / x_energy + y_error / y_energy) +
                                               transform_error / norm +
                                               2 * u * double(L + M) * (1 + std::abs(r))));
        }
    }
    return true;
}

bool direct_correlation(const signal_part& reference, const signal_part& processed,
                        std::span<const std::int64_t> lags, std::span<double> values)
{
    sample_stream& xs = *reference.stream;
    sample_stream& ys = *processed.stream;
    const std::int64_t L = xs.length(), M = ys.length();
    // Lags close together share a pass: a piece of the reference against one
    // window of the processed signal that covers all of their overlaps (at
    // most spread_limit samples wider than the piece).
    constexpr std::int64_t piece = 8192;
    constexpr std::int64_t spread_limit = 65536;
    std::vector<std::int16_t> x_samples(static_cast<std::size_t>(piece));
    std::vector<double> a(static_cast<std::size_t>(piece));
    std::vector<std::int16_t> window;
    for (std::size_t first = 0; first < lags.size();) {
        std::size_t end = first + 1;
        while (end < lags.size() && lags[end] - lags[first] <= spread_limit) ++end;
        const std::int64_t k_low = lags[first], k_high = lags[end - 1];
        const std::int64_t spread = k_high - k_low;
        const std::size_t count = end - first;
        std::vector<double> xy(count, 0.0), xx(count, 0.0), yy(count, 0.0);

        const std::int64_t n_begin = std::max<std::int64_t>(0, -k_high);
        const std::int64_t n_end = std::min(L, M - k_low);
        window.resize(std::size_t(piece + spread));
        xs.start(n_begin);
        ys.start(n_begin + k_low);
        for (std::int64_t p = n_begin; p < n_end; p += piece) {
            // The window holds processed samples p + k_low .. p + piece + k_high - 1.
            if (p == n_begin) {
                if (!ys.next(window)) return false;
            } else {
                std::memmove(window.data(), window.data() + piece, std::size_t(spread) * sizeof(std::int16_t));
                if (!ys.next(std::span(window.data() + spread, std::size_t(piece)))) return false;
            }
            if (!xs.next(x_samples)) return false;
            for (std::size_t j = 0; j < a.size(); ++j) a[j] = double(x_samples[j]) - reference.mean;
            for (std::size_t i = 0; i < count; ++i) {
                const std::int64_t k = lags[first + i];
                const overlap o = overlap_of(k, L, M);
                const std::int64_t from = std::max(p, o.n0), to = std::min(p + piece, o.n1);
                double sxy = xy[i], sxx = xx[i], syy = yy[i];
                for (std::int64_t n = from; n < to; ++n) {
                    const double av = a[std::size_t(n - p)];
                    const double bv = double(window[std::size_t(n + k - p - k_low)]) - processed.mean;
                    sxy += av * bv;
                    sxx += av * av;
                    syy += bv * bv;
                }
                xy[i] = sxy;
                xx[i] = sxx;
                yy[i] = syy;
            }
        }
        for (std::size_t i = 0; i < count; ++i)
            values[first + i] = xx[i] > 0.0 && yy[i] > 0.0 ? xy[i] / std::sqrt(xx[i] * yy[i]) : 0.0;
        first = end;
    }
    return true;
}

}  // namespace bandlvl
