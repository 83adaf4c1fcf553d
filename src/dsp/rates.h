// The sampling frequencies the analysis measures at, their refusal text, and
// the longest window whose bin frequencies are exact at each.
#pragma once

#include <string>
#include <string_view>

namespace bandlvl {

// The rates measured by default, and the extended rates, measured only when
// asked for. Each list ascends.
inline constexpr int standard_rates_hz[] = {8000, 16000, 32000, 48000};
inline constexpr int extended_rates_hz[] = {11025, 12000, 22050, 24000, 44100};

// Fs is one of the standard rates, or with extended one of the extended rates
// too; compared as the stored single-precision value.
bool is_supported_rate(float Fs, bool extended);
bool is_extended_rate(float Fs);

// The accepted rates, ascending: "8000, 16000, 32000, 48000 Hz", with extended
// all nine.
std::string supported_rates_text(bool extended);
// The extended rates alone: "11025, 12000, 22050, 24000, 44100 Hz".
std::string extended_rates_text();

// The one line that refuses an Fs that is_supported_rate refuses, without a
// final line feed: "Fs is 44100.5 Hz, not one of the supported rates 8000,
// 16000, 32000, 48000 Hz". For an extended rate that was not asked for, it
// adds how to ask, by the front end's name of the switch: "; 44100 Hz is an
// extended rate, measured with --extended-rates".
std::string rate_refusal(float Fs, bool extended, std::string_view switch_name);

// Whether the bin walk over an n_fft-point spectrum at Fs is exact: bin_hz =
// single(Fs / n_fft) equals Fs / n_fft, and every frequency that the walk
// forms by adding bin_hz in single precision, for k = 1 .. n_fft/2 + 1,
// equals k * bin_hz. n_fft: a power of two, 1 .. 4096.
bool bin_frequencies_exact(float Fs, int n_fft);

// The longest window (l_fft, 1 .. 4096) whose transform size, and every
// smaller one, has exact bin frequencies at Fs: 4096 at the standard rates,
// 12000 and 24000 Hz; 2048 at 11025, 22050 and 44100 Hz.
int longest_exact_window(float Fs);

}  // namespace bandlvl
