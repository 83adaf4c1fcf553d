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
// Each output is one single operation of stored singles (the sign flip is
// exact), so all are done in single precision, two floats at once.
void first_stages(int n, float* pairs)
{
    if (n == 2) {
        const float_lanes a = load_floats(pairs);
        const float_lanes b = load_floats(pairs + 2);
        store_floats(pairs, a + b);  // one single operation
        store_floats(pairs + 2, a - b);
        return;
    }
    for (float* p = pairs; p < pairs + 2 * n; p += 8) {
        const float_lanes a = load_floats(p);
        const float_lanes b = load_floats(p + 2);
        const float_lanes c = load_floats(p + 4);
        const float_lanes d = load_floats(p + 6);
        // One single operation each: y0 and y2 are the stored x0 and x2 of
        // the length-2 stage, the operands of the next.
        const float_lanes y0 = a + b;
        const float_lanes y2 = c + d;
        store_floats(p, y0 + y2);
        store_floats(p + 2, a - b);
        store_floats(p + 4, y0 - y2);
        store_floats(p + 6, -(c - d));
    }
}

// The stage of block length 2^s (s >= 3). The terms t1 and t2 are sums of two
// products, in double; every other output is one single operation of stored
// singles (t1 and t2 among them once rounded), done in single precision.
void stage(const fast_fft_plan& plan, int s, float* pairs)
{
    const int block = 1 << s;
    const int half = block / 2;
    const int quarter = block / 4;
    const twiddle_pair* twiddles = plan.stage(s);
    for (float* x = pairs; x < pairs + 2 * plan.n(); x += 2 * block) {
        const float_lanes xt = load_floats(x);
        const float_lanes xh = load_floats(x + 2 * half);
        store_floats(x, xt + xh);  // one single operation
        store_floats(x + 2 * half, xt - xh);
        negate_in_place(x + 2 * (half + quarter));
        for (int j = 1; j < quarter; ++j) {
            float* p1 = x + 2 * j;
            float* p2 = x + 2 * (half - j);
            float* p3 = x + 2 * (half + j);
            float* p4 = x + 2 * (block - j);
            const lanes cc = load_lanes(twiddles[j - 1].cc);
            const lanes ss = load_lanes(twiddles[j - 1].ss);
            const float_lanes x1 = load_floats(p1);
            const float_lanes x2 = load_floats(p2);
            const lanes x3 = load_pair(p3);
            const lanes x4 = load_pair(p4);
            const float_lanes t1 = narrowed(cc * x3 + ss * x4);
            const float_lanes t2 = narrowed(ss * x3 - cc * x4);
            // One single operation each; -x2 - t2 is (-x2) - t2, the sign
            // flip exact.
            store_floats(p4, x2 - t2);
            store_floats(p3, -x2 - t2);
            store_floats(p2, x1 - t1);
            store_floats(p1, x1 + t1);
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
        // One single operation each: the product of a sample and the window.
        for (; k + 4 <= count; k += 4) {
            four_floats w, r, e;
            std::memcpy(&w, window + k, sizeof w);
            std::memcpy(&r, ref + k, sizeof r);
            std::memcpy(&e, eval + k, sizeof e);
            const four_floats rw = r * w;
            const four_floats ew = e * w;
            const four_floats lo = __builtin_shufflevector(rw, ew, 0, 4, 1, 5);
            const four_floats hi = __builtin_shufflevector(rw, ew, 2, 6, 3, 7);
            std::memcpy(pairs + 2 * k, &lo, sizeof lo);
            std::memcpy(pairs + 2 * k + 4, &hi, sizeof hi);
        }
        for (; k < count; ++k) {
            pairs[2 * k] = ref[k] * window[k];
            pairs[2 * k + 1] = eval[k] * window[k];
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
