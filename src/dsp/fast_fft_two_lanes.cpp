// The fast transform in two lanes: real_fft's operations on two blocks at once.
#include "dsp/math_path.h"

// A scalar build (real_fft only) compiles this file to nothing.
#if BANDLVL_VECTOR_MATH

#include "dsp/fast_fft.h"

#include <cstring>

#include "dsp/double_lanes.h"
#include "dsp/single_ops.h"

namespace bandlvl {

namespace {

// The two blocks are transformed interleaved: element k of the reference block
// at pairs[2k], of the evaluated block at pairs[2k + 1]. One vector holds one
// element of both, widened to double, so every operation below is the double
// operation real_fft performs, once per block.

// x = -x on both elements of a pair, a sign flip as in single precision.
inline void negate_in_place(float* pair)
{
    pair[0] = -pair[0];
    pair[1] = -pair[1];
}

void exchange_pairs(const fast_fft_plan& plan, float* pairs)
{
    const std::array<std::uint16_t, 2>* swaps = plan.swaps();
    for (int s = 0; s < plan.swap_count(); ++s) {
        float* a = pairs + 2 * swaps[s][0];
        float* b = pairs + 2 * swaps[s][1];
        std::uint64_t va, vb;
        std::memcpy(&va, a, sizeof va);
        std::memcpy(&vb, b, sizeof vb);
        std::memcpy(a, &vb, sizeof vb);
        std::memcpy(b, &va, sizeof va);
    }
}

// The length-2 butterflies, and for n >= 4 the stage of block length 4 (which
// has no twiddles) on the same four elements while they are in registers.
void first_stages(int n, float* pairs)
{
    if (n == 2) {
        const lanes a = load_pair(pairs);
        const lanes b = load_pair(pairs + 2);
        store_pair(pairs, a + b);
        store_pair(pairs + 2, a - b);
        return;
    }
    for (float* p = pairs; p < pairs + 2 * n; p += 8) {
        const lanes a = load_pair(p);
        const lanes b = load_pair(p + 2);
        const lanes c = load_pair(p + 4);
        const lanes d = load_pair(p + 6);
        const lanes y0 = to_single(a + b);
        const lanes y2 = to_single(c + d);
        store_pair(p, y0 + y2);
        store_pair(p + 2, a - b);
        store_pair(p + 4, y0 - y2);
        store_pair(p + 6, -(c - d));
    }
}

// The stage of block length 2^s (s >= 3).
void stage(const fast_fft_plan& plan, int s, float* pairs)
{
    const int block = 1 << s;
    const int half = block / 2;
    const int quarter = block / 4;
    const twiddle_pair* twiddles = plan.stage(s);
    for (float* x = pairs; x < pairs + 2 * plan.n(); x += 2 * block) {
        const lanes xt = load_pair(x);
        const lanes xh = load_pair(x + 2 * half);
        store_pair(x, xt + xh);
        store_pair(x + 2 * half, xt - xh);
        negate_in_place(x + 2 * (half + quarter));
        for (int j = 1; j < quarter; ++j) {
            float* p1 = x + 2 * j;
            float* p2 = x + 2 * (half - j);
            float* p3 = x + 2 * (half + j);
            float* p4 = x + 2 * (block - j);
            const lanes cc = load_lanes(twiddles[j - 1].cc);
            const lanes ss = load_lanes(twiddles[j - 1].ss);
            const lanes x1 = load_pair(p1);
            const lanes x2 = load_pair(p2);
            const lanes x3 = load_pair(p3);
            const lanes x4 = load_pair(p4);
            const lanes t1 = to_single(cc * x3 + ss * x4);
            const lanes t2 = to_single(ss * x3 - cc * x4);
            store_pair(p4, x2 - t2);
            store_pair(p3, -x2 - t2);
            store_pair(p2, x1 - t1);
            store_pair(p1, x1 + t1);
        }
    }
}

void transform_pairs(const fast_fft_plan& plan, float* pairs)
{
    exchange_pairs(plan, pairs);
    first_stages(plan.n(), pairs);
    for (int s = 3; s <= plan.m(); ++s) stage(plan, s, pairs);
}

// Interleaves count elements of ref and eval into pairs, each multiplied by the
// window and rounded to single precision when there is a window.
void interleave(const float* ref, const float* eval, const float* window, int count, float* pairs)
{
    int k = 0;
    if (window) {
        for (; k + 2 <= count; k += 2) {
            const lanes w = load_pair(window + k);
            const lanes rw = load_pair(ref + k) * w;
            const lanes ew = load_pair(eval + k) * w;
            store_pair(pairs + 2 * k, low_lanes(rw, ew));
            store_pair(pairs + 2 * k + 2, high_lanes(rw, ew));
        }
        for (; k < count; ++k) {
            pairs[2 * k] = float(double(ref[k]) * double(window[k]));
            pairs[2 * k + 1] = float(double(eval[k]) * double(window[k]));
        }
        return;
    }
    for (; k < count; ++k) {
        pairs[2 * k] = ref[k];
        pairs[2 * k + 1] = eval[k];
    }
}

void deinterleave(const float* pairs, int count, float* ref, float* eval)
{
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        four_floats lo, hi;
        std::memcpy(&lo, pairs + 2 * k, sizeof lo);
        std::memcpy(&hi, pairs + 2 * k + 4, sizeof hi);
        const four_floats r = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
        const four_floats e = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
        std::memcpy(ref + k, &r, sizeof r);
        std::memcpy(eval + k, &e, sizeof e);
    }
    for (; k < count; ++k) {
        ref[k] = pairs[2 * k];
        eval[k] = pairs[2 * k + 1];
    }
}

}  // namespace

void fast_real_fft_pair(const fast_fft_plan& plan, float* ref, float* eval)
{
    alignas(16) float pairs[2 * max_samples];
    interleave(ref, eval, nullptr, plan.n(), pairs);
    transform_pairs(plan, pairs);
    deinterleave(pairs, plan.n(), ref, eval);
}

void fast_windowed_spectra(const fast_fft_plan& plan, const float* window, int l_fft,
                           const float* ref_in, const float* eval_in, float* ref_spec,
                           float* eval_spec)
{
    alignas(16) float pairs[2 * max_samples];
    interleave(ref_in, eval_in, window, l_fft, pairs);
    std::memset(pairs + 2 * l_fft, 0, sizeof(float) * std::size_t(2 * (plan.n() - l_fft)));
    transform_pairs(plan, pairs);
    deinterleave(pairs, plan.n(), ref_spec, eval_spec);
}

}  // namespace bandlvl

#endif  // BANDLVL_VECTOR_MATH
