// Log-spectral distance of a frame over its bins and bands, literal and fast paths.
#include "measures/lsd.h"

#include <array>
#include <cmath>

#include "dsp/single_ops.h"

#if BANDLVL_VECTOR_MATH
#include "measures/fast_log10.h"
#endif

namespace bandlvl {

namespace {


inline float root_mean(float sum, float count)
{
    if (count == 0.0f) return 0.0f;
    return float(std::sqrt(double(sum) * 100.0 / double(count)));
}

// single(log_diff^2) of bin k, where bin_logs(pr, pe) gives single(log10(pr))
// and single(log10(pe)); the difference and the square are one operation of
// singles each, done as Arithmetic does them.
template <class Arithmetic, class BinLogs>
inline float squared_log_diff(BinLogs bin_logs, const frame_spectra& spectra, int k)
{
    const double rr = spectra.ref[k];
    const double ri = spectra.ref[spectra.n_fft - k];
    const double er = spectra.eval[k];
    const double ei = spectra.eval[spectra.n_fft - k];
    const auto [lr, le] = bin_logs(rr * rr + ri * ri + 0.00001, er * er + ei * ei + 0.00001);
    const float log_diff = Arithmetic::sub(lr, le);
    return Arithmetic::mul(log_diff, log_diff);
}

struct bin_logs {
    float ref;
    float eval;
};

const auto library_logs = [](double pr, double pe) {
    return bin_logs{float(std::log10(pr)), float(std::log10(pe))};
};

#if BANDLVL_VECTOR_MATH
const auto fast_logs = [](double pr, double pe) {
    const float_pair logs = single_log10_pair(pr, pe);
    return bin_logs{logs.first, logs.second};
};

// Bins k and k + 1 of one spectrum: their powers re^2 + im^2 + 0.00001, in
// lanes; the operations of squared_log_diff, in its order.
inline lanes bin_powers(const float* spectrum, int n_fft, int k)
{
    const lanes re = load_pair(spectrum + k);
    const lanes im = swapped(load_pair(spectrum + n_fft - k - 1));
    return (re * re + im * im) + both(0.00001);
}

// squares[k - first + i], i = 0 .. 2 pairs - 1: single(log_diff^2) of bins
// k + i, two bins in the lanes of each log10. The logarithms of all vectors
// are computed with no branch between them, so that their chains of dependent
// operations overlap; the library's values replace them only where needed.
template <int pairs>
inline void fast_bin_squares(const frame_spectra& spectra, int k, float* out)
{
    lanes p[2 * pairs];  // reference and evaluated powers of each pair of bins
    for (int i = 0; i < pairs; ++i) {
        p[2 * i] = bin_powers(spectra.ref, spectra.n_fft, k + 2 * i);
        p[2 * i + 1] = bin_powers(spectra.eval, spectra.n_fft, k + 2 * i);
    }
    lanes v[2 * pairs];
    for (int i = 0; i < 2 * pairs; ++i) v[i] = fast_log10_lanes(p[i]);
    float_lanes logs[2 * pairs];  // single(log10(p))
    bit_lanes library = both_bits(0);
    for (int i = 0; i < 2 * pairs; ++i) {
        logs[i] = narrowed(v[i]);
        library |= lanes_for_library(p[i], v[i]);
    }
    if (any_lane(library)) [[unlikely]] {
        for (int i = 0; i < 2 * pairs; ++i) logs[i] = narrowed(single_log10_lanes(p[i]));
    }
    // One single operation each: the difference of the two logarithms, its square.
    for (int i = 0; i < pairs; ++i) {
        const float_lanes log_diff = logs[2 * i] - logs[2 * i + 1];
        store_floats(out + 2 * i, log_diff * log_diff);
    }
}
#endif

#if BANDLVL_WIDE_MATH
// Bins k .. k + 3 of one spectrum: their powers, in four lanes; the imaginary
// parts lie in the reverse order below n_fft - k.
BANDLVL_AVX2 inline __m256d four_bin_powers(const float* spectrum, int n_fft, int k)
{
    const __m256d re = _mm256_cvtps_pd(_mm_loadu_ps(spectrum + k));
    const __m128 im_down = _mm_loadu_ps(spectrum + n_fft - k - 3);
    const __m256d im = _mm256_cvtps_pd(_mm_shuffle_ps(im_down, im_down, _MM_SHUFFLE(0, 1, 2, 3)));
    return (re * re + im * im) + _mm256_set1_pd(0.00001);
}

// fast_bin_squares in four lanes: 4 * groups bins from k on.
template <int groups>
BANDLVL_AVX2 inline void four_bin_squares(const frame_spectra& spectra, int k, float* out)
{
    __m256d p[2 * groups];
    for (int i = 0; i < groups; ++i) {
        p[2 * i] = four_bin_powers(spectra.ref, spectra.n_fft, k + 4 * i);
        p[2 * i + 1] = four_bin_powers(spectra.eval, spectra.n_fft, k + 4 * i);
    }
    __m256d v[2 * groups];
    for (int i = 0; i < 2 * groups; ++i) v[i] = fast_log10_four(p[i]);
    __m128 logs[2 * groups];  // single(log10(p))
    __m256i library = _mm256_setzero_si256();
    for (int i = 0; i < 2 * groups; ++i) {
        logs[i] = _mm256_cvtpd_ps(v[i]);
        library = _mm256_or_si256(library, four_for_library(p[i], v[i]));
    }
    if (four_lanes_set(library) != 0) [[unlikely]] {
        for (int i = 0; i < 2 * groups; ++i) logs[i] = _mm256_cvtpd_ps(single_log10_four(p[i]));
    }
    // One single operation each: the difference of the two logarithms, its square.
    for (int i = 0; i < groups; ++i) {
        const __m128 log_diff = _mm_sub_ps(logs[2 * i], logs[2 * i + 1]);
        _mm_storeu_ps(out + 4 * i, _mm_mul_ps(log_diff, log_diff));
    }
}

// The bins from first on in groups of four while a whole group fits up to
// last; returns the first bin left.
BANDLVL_AVX2 int four_lane_bin_squares(const frame_spectra& spectra, int first, int last, float* squares)
{
    int k = first;
    for (; k + 7 <= last; k += 8) four_bin_squares<2>(spectra, k, squares + (k - first));
    for (; k + 3 <= last; k += 4) four_bin_squares<1>(spectra, k, squares + (k - first));
    return k;
}
#endif

// squares[k - first] = single(log_diff^2) of bin k, for k = first .. last.
void bin_squares(math_path path, const frame_spectra& spectra, int first, int last, float* squares)
{
    int k = first;
#if BANDLVL_WIDE_MATH
    if (path == math_path::wide && has_wide_math()) k = four_lane_bin_squares(spectra, first, last, squares);
#endif
#if BANDLVL_VECTOR_MATH
    if (path != math_path::literal) {
        for (; k + 3 <= last; k += 4) fast_bin_squares<2>(spectra, k, squares + (k - first));
        for (; k + 1 <= last; k += 2) fast_bin_squares<1>(spectra, k, squares + (k - first));
        if (k == last) squares[k - first] = squared_log_diff<single_arithmetic>(fast_logs, spectra, k);
        return;
    }
#else
    (void)path;
#endif
    for (; k <= last; ++k) squares[k - first] = squared_log_diff<literal_arithmetic>(library_logs, spectra, k);
}

}  // namespace

namespace {

// The walk over the bands: every sum, count and band mean one operation of
// singles, done as Arithmetic does them; the roots stay in double (a product,
// a quotient and a root).
template <class Arithmetic>
frame_lsd walk_lsd_bands(const frame_spectra& spectra, const bin_cursor& start,
                         const band_edge_set& band_edges, std::int16_t start_band,
                         std::int16_t stop_band, math_path path)
{
    using A = Arithmetic;
    bin_cursor cursor = start;
    float lsd_sq_sum = 0.0f;
    float lsd_bin_count = 0.0f;
    float band_mean_sum = 0.0f;
    float lsd_band_count = 0.0f;
    const int half = spectra.n_fft / 2;

    // The walk visits bins from the cursor up to n_fft/2 at most (no edge lies
    // above Fs/2). Each bin's value depends on that bin alone, so they are all
    // computed first, in a loop whose iterations overlap.
    const int first = cursor.k;
    std::array<float, max_samples / 2 + 1> squares;
    if (first <= half) bin_squares(path, spectra, first, half, squares.data());

    for (int band = start_band; cursor.k < half && band <= stop_band && band < n_band_edges;
         ++band) {
        float band_sq_sum = 0.0f;
        float band_bin_count = 0.0f;
        walk_bins(cursor, band_edges[static_cast<std::size_t>(band)], spectra.bin_hz,
                  [&](int re, int) {
                      const float s = re <= half ? squares[std::size_t(re - first)]
                                                 : squared_log_diff<A>(library_logs, spectra, re);
                      lsd_sq_sum = A::add(lsd_sq_sum, s);
                      band_sq_sum = A::add(band_sq_sum, s);
                      lsd_bin_count = A::add(lsd_bin_count, 1.0f);
                      band_bin_count = A::add(band_bin_count, 1.0f);
                  });
        const float band_mean = band_bin_count != 0.0f ? A::div(band_sq_sum, band_bin_count) : 0.0f;
        band_mean_sum = A::add(band_mean_sum, band_mean);
        lsd_band_count = A::add(lsd_band_count, 1.0f);
    }
    return {root_mean(lsd_sq_sum, lsd_bin_count), root_mean(band_mean_sum, lsd_band_count)};
}

}  // namespace

frame_lsd measure_lsd(const frame_spectra& spectra, const bin_cursor& start,
                      const band_edge_set& band_edges, std::int16_t start_band,
                      std::int16_t stop_band, float& lsd_bin_sum, float& lsd_band_sum,
                      math_path path)
{
#if BANDLVL_VECTOR_MATH
    const frame_lsd lsd =
        path == math_path::literal
            ? walk_lsd_bands<literal_arithmetic>(spectra, start, band_edges, start_band, stop_band, path)
            : walk_lsd_bands<single_arithmetic>(spectra, start, band_edges, start_band, stop_band, path);
#else
    // The literal build: the literal operations alone.
    const frame_lsd lsd = walk_lsd_bands<literal_arithmetic>(spectra, start, band_edges, start_band, stop_band, path);
#endif
    add_frame_lsd(lsd, lsd_bin_sum, lsd_band_sum);
    return lsd;
}

void add_frame_lsd(const frame_lsd& frame, float& lsd_bin_sum, float& lsd_band_sum)
{
    lsd_bin_sum = float(double(lsd_bin_sum) + double(frame.frame_lsd_bin));
    lsd_band_sum = float(double(lsd_band_sum) + double(frame.frame_lsd_band));
}

}  // namespace bandlvl
