// Frame level and SNR in the time domain.
#pragma once

#include <cstdint>

namespace bandlvl {

struct level_snr {
    float frame_level;  // dB re one sample unit squared, never below 0
    float frame_snr;    // dB, reference energy over the energy of ref - eval
};

// Measures the l_frame samples of ref and eval (1 .. 4096) and adds frame_level
// to level_sum and single(frame_level * frame_snr) to level_snr_sum.
level_snr measure_level_snr(const float* ref, const float* eval, std::int16_t l_frame,
                            float& level_sum, float& level_snr_sum);

}  // namespace bandlvl
