// Real FFT: radix-2 decimation in time for real input, the literal reference.
#include "dsp/real_fft.h"

#include <utility>

namespace bandlvl {

namespace {

inline float add(float a, float b) { return float(double(a) + double(b)); }
inline float sub(float a, float b) { return float(double(a) - double(b)); }

}  // namespace

void real_fft(float* x, int n, int m)
{
    // The reordering must come first, since each stage combines neighbouring blocks. For n = 8 it
    // exchanges 1 with 4 and 3 with 6.
    for_each_bit_reversal_swap(n, [x](int i, int j) { std::swap(x[i], x[j]); });

    // Length-2 butterflies.
    for (int i = 0; i < n; i += 2) {
        const float t = x[i];
        x[i] = add(t, x[i + 1]);
        x[i + 1] = sub(t, x[i + 1]);
    }
    if (m < 2) return;

    for (int s = 2; s <= m; ++s) {
        const int block = 1 << s;
        const int half = block / 2;
        const int quarter = block / 4;
        for (int i = 0; i < n; i += block) {
            const float xt = x[i];
            x[i] = add(xt, x[i + half]);
            x[i + half] = sub(xt, x[i + half]);
            // The twiddle at the quarter point is -i, so this real value becomes an imaginary part
            // with its sign turned; x[i + quarter] stays as it is.
            x[i + half + quarter] = -x[i + half + quarter];
            // Made anew for each block, because the accumulated angle must restart at its first
            // step.
            stage_twiddles twiddles(block);
            for (int j = 1; j < quarter; ++j) {
                const int i1 = i + j;
                const int i2 = i + half - j;
                const int i3 = i + half + j;
                const int i4 = i + block - j;
                float cc, ss;
                twiddles.next(cc, ss);
                const float t1 = float(double(cc) * double(x[i3]) + double(ss) * double(x[i4]));
                const float t2 = float(double(ss) * double(x[i3]) - double(cc) * double(x[i4]));
                // The order of the four stores matters: x[i2] is read twice before it is
                // overwritten, and x[i1] is replaced last because x[i2] needs its old value.
                x[i4] = sub(x[i2], t2);
                x[i3] = float(-double(x[i2]) - double(t2));
                x[i2] = sub(x[i1], t1);
                x[i1] = add(x[i1], t1);
            }
        }
    }
}

}  // namespace bandlvl
