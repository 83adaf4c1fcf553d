// A deterministic speech-like signal pair for timing: a reference of voiced
// syllables with gliding harmonics over a noise floor, and an evaluated signal
// in which the voice is attenuated and most of the noise removed.
#pragma once

#include <cmath>
#include <cstdint>

namespace bandlvl_bench {

class signal_pair {
public:
    explicit signal_pair(double rate_hz) : rate_hz_(rate_hz) {}

    // The next sample of both signals, as 16-bit values.
    void next(std::int16_t& ref, std::int16_t& eval)
    {
        const double two_pi = 6.283185307179586;
        const double time_s = double(t_++) / rate_hz_;
        // Syllables of 250 ms, every third one silent; f0 glides over 110 .. 230 Hz.
        const long syllable = long(time_s * 4.0);
        const double within = time_s * 4.0 - double(syllable);
        const double loudness = 0.3 + 0.7 * double((syllable * 7) % 5) / 4.0;
        const double envelope = syllable % 3 == 2 ? 0.0 : std::sin(within * two_pi / 2.0) * loudness;
        const double f0 = 170.0 + 60.0 * std::sin(time_s * 0.7);
        phase_ += f0 / rate_hz_;
        phase_ -= std::floor(phase_);
        double voiced = 0.0;
        for (int h = 1; h <= 12 && h * f0 < 0.45 * rate_hz_; ++h)
            voiced += std::sin(two_pi * phase_ * h) / double(h);
        hum_ = 0.9 * hum_ + 0.1 * white();
        const double hiss = white();
        ref = clip(9000.0 * envelope * voiced + 300.0 * hiss + 2000.0 * hum_);
        eval = clip(6300.0 * envelope * voiced + 60.0 * hiss + 200.0 * hum_);
    }

private:
    // Uniform in [-1, 1), from a fixed-seed xorshift generator.
    double white()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return double(std::int64_t(state_ >> 11) - (std::int64_t(1) << 52)) / double(1ull << 52);
    }

    static std::int16_t clip(double v)
    {
        if (v > 32767.0) return 32767;
        if (v < -32768.0) return -32768;
        return std::int16_t(std::lround(v));
    }

    double rate_hz_;
    long t_ = 0;
    double phase_ = 0.0;  // of the fundamental, in cycles, within [0, 1)
    double hum_ = 0.0;    // low-passed noise
    std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace bandlvl_bench
