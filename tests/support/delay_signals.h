// Test signals for the delay: the example pair, shifted, filtered and noisy copies.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/pcm.h"

namespace bandlvl_test {

inline std::vector<std::int16_t> read_pcm(const std::string& path)
{
    const std::string bytes = read_bytes(path);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(std::uint16_t(std::uint8_t(bytes[2 * i])) |
                                  std::uint16_t(std::uint16_t(std::uint8_t(bytes[2 * i + 1])) << 8));
    return samples;
}

inline std::string example_file(const std::string& name)
{
    return std::string(BANDLVL_TEST_DATA) + "/../../examples/" + name;
}

// The signal as it arrives delay samples late (delay > 0: zeros first, its end
// cut off) or early (delay < 0: its start cut off, zeros at the end); the length stays.
inline std::vector<std::int16_t> shifted(const std::vector<std::int16_t>& x, std::int64_t delay)
{
    const auto n = std::int64_t(x.size());
    std::vector<std::int16_t> y(x.size(), 0);
    for (std::int64_t i = 0; i < n; ++i)
        if (i - delay >= 0 && i - delay < n) y[std::size_t(i)] = x[std::size_t(i - delay)];
    return y;
}

inline std::int16_t to_sample(double v)
{
    return std::int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

// A centred (zero-phase) 5-tap low-pass: it moves no sample in time.
inline std::vector<std::int16_t> low_passed(const std::vector<std::int16_t>& x)
{
    constexpr double taps[5] = {-1.0 / 16, 4.0 / 16, 10.0 / 16, 4.0 / 16, -1.0 / 16};
    const auto n = std::int64_t(x.size());
    std::vector<std::int16_t> y(x.size());
    for (std::int64_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::int64_t t = -2; t <= 2; ++t)
            if (i + t >= 0 && i + t < n) sum += taps[t + 2] * double(x[std::size_t(i + t)]);
        y[std::size_t(i)] = to_sample(sum);
    }
    return y;
}

// White Gaussian noise of the given power (sample units squared), seeded.
inline std::vector<double> gaussian_noise(std::size_t n, double power, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, std::sqrt(power));
    std::vector<double> noise(n);
    for (double& v : noise) v = normal(generator);
    return noise;
}

inline std::vector<std::int16_t> noise_signal(std::size_t n, double power, unsigned seed)
{
    std::vector<std::int16_t> y(n);
    const std::vector<double> noise = gaussian_noise(n, power, seed);
    for (std::size_t i = 0; i < n; ++i) y[i] = to_sample(noise[i]);
    return y;
}

// x with white noise snr_db below its mean power.
inline std::vector<std::int16_t> with_noise(const std::vector<std::int16_t>& x, double snr_db, unsigned seed)
{
    double power = 0.0;
    for (const std::int16_t s : x) power += double(s) * double(s);
    power /= double(x.size());
    const std::vector<double> noise = gaussian_noise(x.size(), power / std::pow(10.0, snr_db / 10.0), seed);
    std::vector<std::int16_t> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = to_sample(double(x[i]) + noise[i]);
    return y;
}

}  // namespace bandlvl_test
