// Frame level and SNR in the time domain.
#pragma once

#include <cstdint>

namespace bandlvl {

struct level_snr {
    float frame_level;  // dB re one sample unit squared, never below 0
    float frame_snr;    // dB, reference energy over the energy of ref - eval
};

// The level and SNR of the l_frame samples of ref and eval (1 .. 4096).
level_snr frame_level_snr(const float* ref, const float* eval, std::int16_t l_frame);

// The most frames that frame_level_snrs measures side by side.
inline constexpr int max_level_lanes = 4;

// out[j] = frame_level_snr(ref[j], eval[j], l_frame) bit for bit, for j = 0 ..
// count - 1 (count 0 .. max_level_lanes): the frames' sums run side by side,
// each in its own order, so that their chains of dependent additions overlap.
void frame_level_snrs(const float* const* ref, const float* const* eval, int count, std::int16_t l_frame,
                      level_snr* out);

// Adds frame_level to level_sum and single(frame_level * frame_snr) to
// level_snr_sum.
void add_level_snr(const level_snr& frame, float& level_sum, float& level_snr_sum);

// frame_level_snr, then add_level_snr.
level_snr measure_level_snr(const float* ref, const float* eval, std::int16_t l_frame,
                            float& level_sum, float& level_snr_sum);

}  // namespace bandlvl
