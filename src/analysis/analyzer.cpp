// The analyzer's verbs: start sets a run up, the feeds take samples, flags and
// mask values into the framing, whose whole frames go into the ring of frames
// in flight, and finish ends the run with the sums the ring added in frame
// order.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "analysis/batch_measures.h"
#include "analysis/final_values.h"
#include "analysis/frame_ring.h"
#include "analysis/framing.h"
#include "analysis/settings.h"
#include "bandlvl/analysis.h"
#include "dsp/band_sets.h"
#include "dsp/bin_walk.h"
#include "dsp/frame_analysis.h"
#include "dsp/limits.h"

namespace bandlvl {

struct analyzer::state {
    bool started = false;
    analysis_settings settings;
    analysis_setup setup;
    // Declared before the ring, so that the ring's workers, which read it,
    // are stopped before it goes.
    frame_measurer measurer;
    framing frames;
    frame_ring ring;

    // Puts every frame the framing has whole into the ring.
    void measure_ready_frames()
    {
        while (frames.frame_ready()) {
            ring.put(frames.take_frame());
            frames.move_on(ring.next_windows());
            ring.add_measured_frames();
        }
    }
};

analyzer::analyzer() = default;
analyzer::~analyzer() = default;
analyzer::analyzer(analyzer&&) noexcept = default;
analyzer& analyzer::operator=(analyzer&&) noexcept = default;

analysis_error analyzer::start(const analysis_settings& settings)
{
    if (state_) {
        state_->started = false;
        state_->ring.stop_workers();
    }
    analysis_error error = check_settings(settings);
    if (!error.ok()) return error;

    const std::int16_t l_frame = settings.l_frame != 0 ? settings.l_frame : default_frame_length(settings.Fs);
    const band_set_choice choice =
        select_band_set(settings.band_set, settings.Fs, settings.l_fft != 0 ? settings.l_fft : l_frame);
    if (choice.status == band_set_status::bad_order) {
        error.status = analysis_status::band_order;
        error.edge_prev = choice.order_prev;
        error.edge_next = choice.order_next;
        return error;
    }
    if (choice.status == band_set_status::no_bands) return {analysis_status::no_bands, {}, {}};

    // Every buffer of a run is built in place on the heap (the spectral set-up
    // alone is about 90 KiB) and kept for the next.
    if (!state_) state_ = std::make_unique<state>();
    state& s = *state_;
    s.settings = settings;
    analysis_setup& setup = s.setup;
    setup.l_frame = l_frame;
    setup.l_fft = choice.l_fft;
    setup.l_fft_raised = choice.l_fft_raised;

    const std::int16_t analysis_len = std::max(setup.l_frame, setup.l_fft);
    const auto frame_offset = static_cast<std::int16_t>((setup.l_fft - setup.l_frame) / 2);
    frame_layout layout;
    layout.l_frame = setup.l_frame;
    layout.n_carry = analysis_len - setup.l_frame;
    layout.frame_start = std::max<int>(frame_offset, 0);
    layout.look_ahead = layout.n_carry > 0 ? layout.n_carry - layout.frame_start : 0;
    setup.look_ahead = static_cast<std::int16_t>(layout.look_ahead);

    frame_measurer& m = s.measurer;
    set_up_spectral(m.spectral, setup.l_fft, settings.Fs);
    setup.n_fft = m.spectral.size.n_fft;
    setup.bin_hz = m.spectral.size.bin_hz;
    m.band_edges = choice.band_edges;
    // The first bin of band start_band depends on nothing that changes per frame.
    m.first_cursor = start_bin_cursor(settings.start_band, m.band_edges, setup.n_fft, setup.bin_hz);
    m.l_frame = setup.l_frame;
    m.l_fft = setup.l_fft;
    m.start_band = settings.start_band;
    m.stop_band = settings.stop_band;
    m.frame_start = layout.frame_start;
    m.fft_start = std::max<int>(-frame_offset, 0);
    m.stride = row_length<std::int16_t>(std::size_t(analysis_len));

    s.ring.set_up(measuring_threads(settings.threads), m);
    s.frames.begin(layout, settings.use_vad, settings.use_mask, settings.delay, s.ring.next_windows());
    s.started = true;
    return {};
}

const analysis_setup& analyzer::setup() const
{
    static const analysis_setup none;
    return state_ ? state_->setup : none;
}

void analyzer::set_frame_sink(std::function<void(const frame_values&)> sink)
{
    if (!state_) state_ = std::make_unique<state>();
    state_->ring.set_frame_sink(std::move(sink));
}

void analyzer::feed_reference(std::span<const std::int16_t> samples)
{
    if (!state_ || !state_->started) return;
    state_->frames.feed_reference(samples);
    state_->measure_ready_frames();
}

void analyzer::feed_evaluated(std::span<const std::int16_t> samples)
{
    if (!state_ || !state_->started) return;
    state_->frames.feed_evaluated(samples);
    state_->measure_ready_frames();
}

void analyzer::feed(std::span<const std::int16_t> reference, std::span<const std::int16_t> evaluated)
{
    if (!state_ || !state_->started) return;
    const framing& frames = state_->frames;
    // The evaluated samples that a positive delay drops go first, all at once.
    const auto dropped = std::size_t(std::min<std::int64_t>(frames.evaluated_to_drop(), std::int64_t(evaluated.size())));
    if (dropped > 0) {
        feed_evaluated(evaluated.first(dropped));
        evaluated = evaluated.subspan(dropped);
    }
    // Then the signal that is behind in the reference's time catches up (with
    // a negative delay, the reference's first -delay samples meet the zeros
    // put before the evaluated signal), and a frame of each follows in turn.
    const std::size_t step = std::size_t(state_->setup.l_frame);
    while (!reference.empty() || !evaluated.empty()) {
        const std::int64_t behind = frames.evaluated_behind();
        std::size_t r = std::min(step, reference.size());
        std::size_t e = std::min(step, evaluated.size());
        if (behind > 0 && e > 0) {
            r = 0;
            e = std::size_t(std::min<std::int64_t>(std::int64_t(e), behind));
        } else if (behind < 0 && r > 0) {
            e = 0;
            r = std::size_t(std::min<std::int64_t>(std::int64_t(r), -behind));
        }
        feed_reference(reference.first(r));
        feed_evaluated(evaluated.first(e));
        reference = reference.subspan(r);
        evaluated = evaluated.subspan(e);
    }
}

void analyzer::feed_vad(std::span<const std::int16_t> flags)
{
    if (!state_ || !state_->started || !state_->settings.use_vad) return;
    state_->frames.feed_vad(flags);
    state_->measure_ready_frames();
}

void analyzer::feed_mask(std::span<const std::int16_t> values)
{
    if (!state_ || !state_->started || !state_->settings.use_mask) return;
    state_->frames.feed_mask(values);
    state_->measure_ready_frames();
}

void analyzer::flush()
{
    if (state_ && state_->started) state_->ring.add_all_frames();
}

analysis_error analyzer::finish(analysis_result& result)
{
    if (!state_ || !state_->started)
        return {analysis_status::bad_setting, {}, "the analyzer was not started"};
    state& s = *state_;
    s.ring.add_all_frames();
    s.started = false;
    s.ring.stop_workers();
    const analysis_error error = s.frames.end_error();
    if (!error.ok()) return error;

    result.settings = s.settings;
    result.setup = s.setup;
    result.frames_read = s.ring.frames_put();
    result.frames_measured = s.ring.frames_measured();
    result.vad_active_frames = s.ring.vad_active_frames();
    fill_final_values(s.ring.sums(), s.measurer.band_edges, s.settings.start_band, result);
    return {};
}

void feed_whole(analyzer& a, std::span<const std::int16_t> reference, std::span<const std::int16_t> evaluated,
                std::span<const std::int16_t> vad, std::span<const std::int16_t> mask,
                const std::function<void()>& before_block)
{
    if (!a.state_ || !a.state_->started) return;
    // The samples a positive delay drops go first; after them, and with a
    // negative delay after its zeros, the evaluated sample at `at` meets the
    // reference sample at at + offset. Blocks of frames that meet in time,
    // with their flags and mask values, leave nothing held.
    const std::int64_t delay = a.state_->settings.delay;
    if (delay > 0) {
        const auto dropped = std::size_t(std::min<std::int64_t>(delay, std::int64_t(evaluated.size())));
        a.feed({}, evaluated.first(dropped));
        evaluated = evaluated.subspan(dropped);
    }
    const std::int64_t offset = delay < 0 ? -delay : 0;
    // Past the end of the shorter signal no frame is measured: the longer one
    // is fed on only as far as a look-ahead reaches, so that a look-ahead that
    // it lacks is still told from one that the shorter lacks.
    const auto ref_end = std::int64_t(reference.size());
    const std::int64_t eval_end = offset + std::int64_t(evaluated.size());
    const std::int64_t end = std::min(std::max(ref_end, eval_end), std::min(ref_end, eval_end) + max_samples);
    constexpr std::int64_t frames_per_block = 64;
    const std::int64_t block = frames_per_block * a.setup().l_frame;
    // Values from..to - 1 of s, as far as s has them.
    const auto piece = [](std::span<const std::int16_t> s, std::int64_t from, std::int64_t to) {
        from = std::clamp<std::int64_t>(from, 0, std::int64_t(s.size()));
        to = std::clamp<std::int64_t>(to, from, std::int64_t(s.size()));
        return s.subspan(std::size_t(from), std::size_t(to - from));
    };
    for (std::int64_t k = 0, at = 0; at < end; k += frames_per_block, at += block) {
        if (before_block) before_block();
        const std::int64_t to = std::min(at + block, end);
        a.feed_vad(piece(vad, k, k + frames_per_block));
        a.feed_mask(piece(mask, at, at + block));
        a.feed(piece(reference, at, to), piece(evaluated, at - offset, to - offset));
    }
    // Flags and mask values beyond the signals are never needed; any that a
    // short signal left unfed would not change the result.
}

analysis_error analyze(const analysis_settings& settings, std::span<const std::int16_t> reference,
                       std::span<const std::int16_t> evaluated, analysis_result& result,
                       std::span<const std::int16_t> vad, std::span<const std::int16_t> mask)
{
    analyzer a;
    analysis_error error = a.start(settings);
    if (!error.ok()) return error;
    feed_whole(a, reference, evaluated, vad, mask);
    return a.finish(result);
}

}  // namespace bandlvl
