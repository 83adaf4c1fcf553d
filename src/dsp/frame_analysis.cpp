// The spectra of a frame: set-up, windowing, zero fill and both transforms.
#include "dsp/frame_analysis.h"

#include <new>

#include "dsp/real_fft.h"

namespace bandlvl {

void set_up_spectral(spectral_setup& setup, std::int16_t l_fft, float Fs)
{
    // The path (processor check, lane-width cap) is settled here, before any frame.
    (void)selected_math_path();
    setup.l_fft = l_fft;
    make_hamming_window(l_fft, setup.hamming_window);
    // The size has to be chosen before the plan below, which is constructed in its place from
    // m_fft.
    setup.size = choose_fft_size(l_fft, Fs);
#if BANDLVL_VECTOR_MATH
    ::new (static_cast<void*>(&setup.plan)) fast_fft_plan(setup.size.m_fft);
#endif
}

spectral_setup make_spectral_setup(std::int16_t l_fft, float Fs)
{
    spectral_setup setup;
    set_up_spectral(setup, l_fft, Fs);
    return setup;
}

namespace {

void window_and_pad(const spectral_setup& setup, const float* in, sample_block& spectrum)
{
    for (int k = 0; k < setup.l_fft; ++k) {
        const auto i = static_cast<std::size_t>(k);
        // The product is formed in double and rounded once to single when stored.
        spectrum[i] = float(double(in[k]) * double(setup.hamming_window[i]));
    }
    // The transform reads all n_fft places, so whatever the block held past the window must be
    // overwritten. With l_fft equal to n_fft the loop does not run.
    for (int k = setup.l_fft; k < setup.size.n_fft; ++k) spectrum[static_cast<std::size_t>(k)] = 0.0f;
}

}  // namespace

void compute_spectra(const spectral_setup& setup, const float* ref_in, const float* eval_in,
                     sample_block& ref_spec, sample_block& eval_spec, math_path path)
{
#if BANDLVL_WIDE_MATH
    // A caller can pass wide explicitly, so the processor is asked again here. Where it lacks
    // AVX2, control drops to the next branch.
    if (path == math_path::wide && has_wide_math()) {
        wide_windowed_spectra(setup.plan, setup.hamming_window.data(), setup.l_fft, ref_in, eval_in,
                              ref_spec.data(), eval_spec.data());
        return;
    }
#endif
#if BANDLVL_VECTOR_MATH
    // The test is against literal, not for fast, so that a wide request that was not met above is
    // taken here.
    if (path != math_path::literal) {
        fast_windowed_spectra(setup.plan, setup.hamming_window.data(), setup.l_fft, ref_in, eval_in,
                              ref_spec.data(), eval_spec.data());
        return;
    }
#else
    (void)path;
#endif
    // The two blocks must be distinct, since both are filled before either is transformed.
    window_and_pad(setup, ref_in, ref_spec);
    window_and_pad(setup, eval_in, eval_spec);
    real_fft(ref_spec.data(), setup.size.n_fft, setup.size.m_fft);
    real_fft(eval_spec.data(), setup.size.n_fft, setup.size.m_fft);
}

}  // namespace bandlvl
