// check_settings and the defaults of the frame and window lengths.
#include "analysis/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "bandlvl/analysis.h"
#include "dsp/band_sets.h"
#include "dsp/limits.h"
#include "dsp/rates.h"
#include "dsp/window.h"

namespace bandlvl {

// The settings' ranges are those of the buffers and of the band sets.
static_assert(max_length_samples == max_samples);
static_assert(max_band == n_band_edges - 1);
static_assert(max_band_set == n_band_sets - 1);

float round_to_single(double value)
{
    // From half an ulp above the largest single on, the nearest single is the
    // infinity; the explicit test keeps the conversion defined.
    if (std::isfinite(value) && std::fabs(value) >= 0x1.ffffffp127)
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::int16_t default_frame_length(float Fs)
{
    const double length = double(Fs) / 50.0 + 0.5;
    if (!(length > -2147483648.0 && length < 2147483648.0)) return 0;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(length));
}

int measuring_threads(int threads)
{
    if (threads != 0) return threads;
    int cores = 0;
#if defined(__linux__)
    // The processors of the affinity mask: those a cluster job or taskset leaves it.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
#endif
    if (cores <= 0) cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, max_threads);
}

namespace {

analysis_error refuse(const char* setting, long value, long low, long high, const char* zero_means = nullptr)
{
    std::string message = std::string(setting) + " is " + std::to_string(value) + ", outside its range " +
                          std::to_string(low) + " .. " + std::to_string(high);
    if (zero_means) message += std::string("; 0 means ") + zero_means;
    return {analysis_status::bad_setting, setting, message};
}

// The window as the run uses it (defaults filled in, raised for the lowest
// band) must have a transform whose bin frequencies are exact at Fs.
analysis_error check_window_exact(const analysis_settings& s)
{
    const std::int16_t l_frame = s.l_frame != 0 ? s.l_frame : default_frame_length(s.Fs);
    const std::int16_t given = s.l_fft != 0 ? s.l_fft : l_frame;
    if (given < 1) return {};  // refused by the band set or the caller, not here
    const band_set_choice choice = select_band_set(s.band_set, s.Fs, given);
    if (choice.status != band_set_status::ok) return {};
    const int n_fft = choose_fft_size(choice.l_fft, s.Fs).n_fft;
    if (bin_frequencies_exact(s.Fs, n_fft)) return {};
    char text[256];
    std::snprintf(text, sizeof text,
                  "l_fft is %d, outside its range 1 .. %d at %.9g Hz: the bin frequencies of a %d-point "
                  "transform are not exact in single precision",
                  int(choice.l_fft), longest_exact_window(s.Fs), double(s.Fs), n_fft);
    return {analysis_status::bad_setting, "l_fft", text};
}

}  // namespace

analysis_error check_settings(const analysis_settings& s)
{
    if (!is_supported_rate(s.Fs, s.extended_rates))
        return {analysis_status::bad_setting, "Fs", rate_refusal(s.Fs, s.extended_rates, "extended_rates")};
    if (s.l_frame < 0 || s.l_frame > max_length_samples)
        return refuse("l_frame", s.l_frame, 0, max_length_samples, "Fs/50 (20 ms)");
    if (s.l_fft < 0 || s.l_fft > max_length_samples)
        return refuse("l_fft", s.l_fft, 0, max_length_samples, "l_frame");
    if (s.band_set < 0 || s.band_set > max_band_set) return refuse("band_set", s.band_set, 0, max_band_set);
    if (s.start_band < 0 || s.start_band > max_band) return refuse("start_band", s.start_band, 0, max_band);
    if (s.stop_band < 0 || s.stop_band > max_band) return refuse("stop_band", s.stop_band, 0, max_band);
    if (s.threads < 0 || s.threads > max_threads)
        return refuse("threads", s.threads, 0, max_threads, "one per processor");
    static_assert(delay_limit_samples == std::int64_t(1) << 62, "the message below names the limit");
    if (s.delay <= -delay_limit_samples || s.delay >= delay_limit_samples)
        return {analysis_status::bad_setting, "delay",
                "delay is " + std::to_string(s.delay) + " samples, outside its range -2^62 .. 2^62 (exclusive)"};
    return check_window_exact(s);
}

}  // namespace bandlvl
