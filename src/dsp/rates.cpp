// The supported sampling frequencies and the exactness of the bin walk at each.
#include "dsp/rates.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "dsp/limits.h"

namespace bandlvl {

namespace {

bool in_list(float Fs, const int* first, const int* last)
{
    // The listed rates are small integers that a single holds exactly, so equality is strict:
    // 44100.5 does not match 44100, and a NaN matches nothing.
    return std::any_of(first, last, [Fs](int rate) { return Fs == float(rate); });
}

std::string list_text(std::vector<int> rates)
{
    // With both lists joined the values interleave (8000, 11025, 12000, 16000), so they are sorted
    // here, on the function's own copy.
    std::sort(rates.begin(), rates.end());
    std::string text;
    for (int rate : rates) text += (text.empty() ? "" : ", ") + std::to_string(rate);
    return text + " Hz";
}

}  // namespace

bool is_extended_rate(float Fs) { return in_list(Fs, std::begin(extended_rates_hz), std::end(extended_rates_hz)); }

bool is_supported_rate(float Fs, bool extended)
{
    return in_list(Fs, std::begin(standard_rates_hz), std::end(standard_rates_hz)) ||
           (extended && is_extended_rate(Fs));
}

std::string supported_rates_text(bool extended)
{
    std::vector<int> rates(std::begin(standard_rates_hz), std::end(standard_rates_hz));
    if (extended) rates.insert(rates.end(), std::begin(extended_rates_hz), std::end(extended_rates_hz));
    return list_text(rates);
}

std::string extended_rates_text()
{
    return list_text(std::vector<int>(std::begin(extended_rates_hz), std::end(extended_rates_hz)));
}

std::string rate_refusal(float Fs, bool extended, std::string_view switch_name)
{
    char value[48];
    // Nine significant digits tell any two singles apart, so a value just off a rate is not
    // printed as that rate.
    std::snprintf(value, sizeof value, "%.9g", double(Fs));
    std::string text =
        "Fs is " + std::string(value) + " Hz, not one of the supported rates " + supported_rates_text(extended);
    if (!extended && is_extended_rate(Fs))
        text += std::string("; ") + value + " Hz is an extended rate, measured with " + std::string(switch_name);
    return text;
}

bool bin_frequencies_exact(float Fs, int n_fft)
{
    const float bin_hz = float(double(Fs) / double(n_fft));
    // The product is exact in double, so this fails exactly when the division was rounded.
    if (double(bin_hz) * double(n_fft) != double(Fs)) return false;
    // The walk's sums against the products, which are exact in double: a
    // single times an integer below 2^13.
    float f = bin_hz;
    // At 44100 Hz with 4096 points, bin_hz is 11025 / 1024. The sum for k = 1523 needs the odd
    // integer 1523 * 11025 = 16791075, above 2^24, which no single holds, so the walk fails there.
    // With 2048 points k ends at 1025 and every sum fits.
    for (int k = 1; k <= n_fft / 2 + 1; ++k) {
        if (double(f) != double(k) * double(bin_hz)) return false;
        f = float(double(f) + double(bin_hz));
    }
    return true;
}

int longest_exact_window(float Fs)
{
    int longest = 1;
    // The first size that fails ends the search, so every size up to the result has passed. If
    // even size 1 fails, the result is still 1.
    for (int n_fft = 1; n_fft <= max_samples && bin_frequencies_exact(Fs, n_fft); n_fft *= 2) longest = n_fft;
    return longest;
}

}  // namespace bandlvl
