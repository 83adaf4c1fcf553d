// Frame level and SNR: energies of the reference and of the difference, in dB.
#include "measures/level_snr.h"

#include <cmath>

namespace bandlvl {

level_snr measure_level_snr(const float* ref, const float* eval, std::int16_t l_frame,
                            float& level_sum, float& level_snr_sum)
{
    float sig_energy = 0.01f;
    float diff_energy = 0.01f;
    for (int i = 0; i < l_frame; ++i) {
        const double r = ref[i];
        sig_energy = float(double(sig_energy) + r * r);
        const float d = float(r - double(eval[i]));
        diff_energy = float(double(diff_energy) + double(d) * double(d));
    }
    const float frame_snr =
        float(10.0 * std::log10(double(sig_energy) / (double(diff_energy) + 0.1) + 0.00001));
    float frame_level = float(10.0 * std::log10(double(sig_energy) / double(l_frame) + 0.00001));
    if (frame_level < 0.0f) frame_level = 0.0f;

    level_sum = float(double(level_sum) + double(frame_level));
    const float weighted = float(double(frame_level) * double(frame_snr));
    level_snr_sum = float(double(level_snr_sum) + double(weighted));
    return {frame_level, frame_snr};
}

}  // namespace bandlvl
