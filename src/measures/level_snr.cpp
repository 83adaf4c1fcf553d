// Frame level and SNR: energies of the reference and of the difference, in dB.
#include "measures/level_snr.h"

#include <cmath>

namespace bandlvl {

namespace {

// The running energies of one frame, each rounded to single after every sample.
struct frame_energies {
    // Starting at 0.01 keeps both energies above 0 even for a silent frame. With no signal at all
    // the SNR is 10 log10(0.01 / 0.11 + 0.00001), about -10.4 dB.
    float sig_energy = 0.01f;
    float diff_energy = 0.01f;

    void add(float ref, float eval)
    {
        // The square of a single is exact in double, so the sum is the only place where the
        // reference term is rounded.
        const double r = ref;
        sig_energy = float(double(sig_energy) + r * r);
        // The difference is rounded to single before it is squared; squaring the double difference
        // instead could change the last bits of the sum.
        const float d = float(r - double(eval));
        diff_energy = float(double(diff_energy) + double(d) * double(d));
    }

    level_snr values(std::int16_t l_frame) const
    {
        // The 0.1 bounds the SNR of identical signals, and the 0.00001 keeps it from falling below
        // about -50 dB.
        const float frame_snr =
            float(10.0 * std::log10(double(sig_energy) / (double(diff_energy) + 0.1) + 0.00001));
        float frame_level = float(10.0 * std::log10(double(sig_energy) / double(l_frame) + 0.00001));
        // A mean energy under 1 would give a negative level. Held at 0, such a frame adds nothing
        // to either sum in add_level_snr.
        if (frame_level < 0.0f) frame_level = 0.0f;
        return {frame_level, frame_snr};
    }
};

// lanes frames at once: sample i of every frame before sample i + 1 of any.
template <int lanes>
void side_by_side(const float* const* ref, const float* const* eval, std::int16_t l_frame, level_snr* out)
{
    frame_energies e[lanes];
    for (int i = 0; i < l_frame; ++i)
        for (int j = 0; j < lanes; ++j) e[j].add(ref[j][i], eval[j][i]);
    for (int j = 0; j < lanes; ++j) out[j] = e[j].values(l_frame);
}

}  // namespace

level_snr frame_level_snr(const float* ref, const float* eval, std::int16_t l_frame)
{
    frame_energies e;
    for (int i = 0; i < l_frame; ++i) e.add(ref[i], eval[i]);
    return e.values(l_frame);
}

void frame_level_snrs(const float* const* ref, const float* const* eval, int count, std::int16_t l_frame,
                      level_snr* out)
{
    // The lane count is a template argument, so the run-time count has to select an instance; 0 or
    // anything above 4 leaves out untouched.
    switch (count) {
    case 4:
        side_by_side<4>(ref, eval, l_frame, out);
        break;
    case 3:
        side_by_side<3>(ref, eval, l_frame, out);
        break;
    case 2:
        side_by_side<2>(ref, eval, l_frame, out);
        break;
    case 1:
        out[0] = frame_level_snr(ref[0], eval[0], l_frame);
        break;
    default:
        break;
    }
}

void add_level_snr(const level_snr& frame, float& level_sum, float& level_snr_sum)
{
    level_sum = float(double(level_sum) + double(frame.frame_level));
    // The level weights the SNR: 20 dB at an SNR of 10 dB adds 20 to level_sum and 200 to
    // level_snr_sum.
    const float weighted = float(double(frame.frame_level) * double(frame.frame_snr));
    level_snr_sum = float(double(level_snr_sum) + double(weighted));
}

level_snr measure_level_snr(const float* ref, const float* eval, std::int16_t l_frame,
                            float& level_sum, float& level_snr_sum)
{
    const level_snr frame = frame_level_snr(ref, eval, l_frame);
    add_level_snr(frame, level_sum, level_snr_sum);
    return frame;
}

}  // namespace bandlvl
