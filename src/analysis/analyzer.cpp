// The analyzer: analysis buffers, framing, look-ahead and carry, and the measures of each frame.
#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <vector>

#include "analysis/final_values.h"
#include "analysis/settings.h"
#include "bandlvl/analysis.h"
#include "dsp/band_sets.h"
#include "dsp/bin_walk.h"
#include "dsp/frame_analysis.h"
#include "dsp/limits.h"
#include "measures/band_energies.h"
#include "measures/level_snr.h"
#include "measures/lsd.h"
#include "measures/run_sums.h"

namespace bandlvl {

namespace {

constexpr std::size_t held_samples_reserved = 2 * max_samples;
constexpr std::size_t held_flags_reserved = max_samples;

// Values waiting for their frame, taken from the front.
struct held_values {
    std::vector<std::int16_t> values;
    std::size_t at = 0;

    std::size_t size() const { return values.size() - at; }
    const std::int16_t* data() const { return values.data() + at; }
    void clear()
    {
        values.clear();
        at = 0;
    }
    void take(std::size_t n)
    {
        at += n;
        if (at == values.size()) clear();
    }
    std::int16_t pop()
    {
        const std::int16_t v = values[at];
        take(1);
        return v;
    }
    void append(const std::int16_t* src, std::size_t n)
    {
        if (n == 0) return;
        // Reuses the room of the values already taken before growing.
        if (at > 0 && values.size() + n > values.capacity()) {
            values.erase(values.begin(), values.begin() + std::ptrdiff_t(at));
            at = 0;
        }
        values.insert(values.end(), src, src + n);
    }
};

// One signal on its way into its analysis buffer: the slot being filled is
// buf[at .. at + need), of which `have` samples are there. The first slot of a
// window longer than the frame is the look-ahead, at frame_start; every later
// one is a frame, at n_carry.
struct signal_input {
    float* buf = nullptr;
    int at = 0;
    int need = 0;
    int have = 0;
    bool in_look_ahead = false;
    held_values held;
};

}  // namespace

struct analyzer::state {
    sample_block ref_buf{};
    sample_block eval_buf{};
    sample_block ref_spec{};
    sample_block eval_spec{};
    spectral_setup spectral{};

    bool started = false;
    analysis_settings settings;
    analysis_setup setup;
    band_edge_set band_edges{};
    int n_carry = 0;
    int frame_start = 0;
    int fft_start = 0;
    bin_cursor first_cursor;

    signal_input ref;
    signal_input eval;
    held_values vad_flags;
    held_values mask_flags;           // the first value of each mask frame
    std::int64_t mask_values_fed = 0;

    run_sums sums;
    std::int64_t frames_read = 0;
    std::int64_t frames_measured = 0;
    std::int64_t vad_active_frames = 0;
    std::function<void(const frame_values&)> sink;

    // Every buffer of a run, allocated once and built in place on the heap (the
    // spectral set-up alone is about 90 KiB).
    static std::unique_ptr<state> make()
    {
        auto s = std::make_unique<state>();
        for (held_values* h : {&s->ref.held, &s->eval.held}) h->values.reserve(held_samples_reserved);
        for (held_values* h : {&s->vad_flags, &s->mask_flags}) h->values.reserve(held_flags_reserved);
        return s;
    }

    void begin_signal(signal_input& s, float* buf)
    {
        s.buf = buf;
        s.have = 0;
        s.in_look_ahead = n_carry > 0;
        s.at = s.in_look_ahead ? frame_start : n_carry;
        s.need = s.in_look_ahead ? setup.look_ahead : setup.l_frame;
        s.held.clear();
    }

    // Converts samples from src into the slot until the frame slot is full;
    // returns how many were taken.
    static std::size_t fill(signal_input& s, const std::int16_t* src, std::size_t n, int l_frame, int n_carry)
    {
        std::size_t taken = 0;
        while (taken < n && s.have < s.need) {
            const std::size_t k = std::min(n - taken, std::size_t(s.need - s.have));
            float* dst = s.buf + s.at + s.have;
            for (std::size_t i = 0; i < k; ++i) dst[i] = float(src[taken + i]);
            s.have += int(k);
            taken += k;
            if (s.in_look_ahead && s.have == s.need) {
                s.in_look_ahead = false;
                s.at = n_carry;
                s.need = l_frame;
                s.have = 0;
            }
        }
        return taken;
    }

    void feed_signal(signal_input& s, std::span<const std::int16_t> samples)
    {
        if (!started) return;
        std::size_t taken = 0;
        if (s.held.size() == 0) taken = fill(s, samples.data(), samples.size(), setup.l_frame, n_carry);
        s.held.append(samples.data() + taken, samples.size() - taken);
        measure_ready_frames();
    }

    static bool frame_full(const signal_input& s) { return !s.in_look_ahead && s.have == s.need; }

    bool mask_ready() const
    {
        return !settings.use_mask ||
               mask_values_fed >= (frames_read + 1) * std::int64_t(setup.l_frame);
    }
    bool vad_ready() const { return !settings.use_vad || vad_flags.size() > 0; }

    void measure_ready_frames()
    {
        while (frame_full(ref) && frame_full(eval) && vad_ready() && mask_ready()) {
            measure_frame();
            for (signal_input* s : {&ref, &eval}) {
                s->have = 0;
                s->held.take(fill(*s, s->held.data(), s->held.size(), setup.l_frame, n_carry));
            }
        }
    }

    void measure_frame()
    {
        const std::int16_t l_frame = setup.l_frame;
        frame_values record;
        record.frame_index = frames_read++;
        record.vad_flag = settings.use_vad ? vad_flags.pop() : std::int16_t(1);
        record.mask_flag = settings.use_mask ? mask_flags.pop() : std::int16_t(1);
        record.measured = record.mask_flag == 1;
        if (record.measured) {
            const level_snr level = measure_level_snr(ref_buf.data() + frame_start, eval_buf.data() + frame_start,
                                                      l_frame, sums.level_sum, sums.level_snr_sum);
            compute_spectra(spectral, ref_buf.data() + fft_start, eval_buf.data() + fft_start, ref_spec,
                            eval_spec);
            const frame_spectra spectra{ref_spec.data(), eval_spec.data(), setup.n_fft, setup.bin_hz};
            bin_cursor cursor = first_cursor;
            if (record.vad_flag != 0) {
                measure_band_energies(spectra, cursor, band_edges, setup.l_fft, settings.start_band,
                                      sums.band_sum_ref, sums.band_sum_eval);
                ++vad_active_frames;
            }
            const frame_lsd lsd = measure_lsd(spectra, cursor, band_edges, settings.start_band,
                                              settings.stop_band, sums.lsd_bin_sum, sums.lsd_band_sum);
            sums.measured_frames = float(double(sums.measured_frames) + 1.0);
            ++frames_measured;
            record.frame_level = level.frame_level;
            record.frame_snr = level.frame_snr;
            record.frame_lsd_bin = lsd.frame_lsd_bin;
            record.frame_lsd_band = lsd.frame_lsd_band;
        }
        if (sink) sink(record);

        // Element by element in ascending order: a correct move to the front.
        for (int i = 0; i < n_carry; ++i) ref_buf[std::size_t(i)] = ref_buf[std::size_t(l_frame + i)];
        for (int i = 0; i < n_carry; ++i) eval_buf[std::size_t(i)] = eval_buf[std::size_t(l_frame + i)];
    }
};

analyzer::analyzer() = default;
analyzer::~analyzer() = default;
analyzer::analyzer(analyzer&&) noexcept = default;
analyzer& analyzer::operator=(analyzer&&) noexcept = default;

analysis_error analyzer::start(const analysis_settings& settings)
{
    if (state_) state_->started = false;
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

    if (!state_) state_ = state::make();
    state& s = *state_;
    s.ref_buf.fill(0.0f);
    s.eval_buf.fill(0.0f);
    s.ref_spec.fill(0.0f);
    s.eval_spec.fill(0.0f);

    s.settings = settings;
    s.band_edges = choice.band_edges;
    analysis_setup& setup = s.setup;
    setup.l_frame = l_frame;
    setup.l_fft = choice.l_fft;
    setup.l_fft_raised = choice.l_fft_raised;

    const std::int16_t analysis_len = std::max(setup.l_frame, setup.l_fft);
    const auto frame_offset = static_cast<std::int16_t>((setup.l_fft - setup.l_frame) / 2);
    s.n_carry = analysis_len - setup.l_frame;
    s.frame_start = std::max<int>(frame_offset, 0);
    s.fft_start = std::max<int>(-frame_offset, 0);
    setup.look_ahead = s.n_carry > 0 ? static_cast<std::int16_t>(s.n_carry - s.frame_start) : std::int16_t(0);

    spectral_setup& spectral = s.spectral;
    set_up_spectral(spectral, setup.l_fft, settings.Fs);
    setup.n_fft = spectral.size.n_fft;
    setup.bin_hz = spectral.size.bin_hz;
    // The first bin of band start_band depends on nothing that changes per frame.
    s.first_cursor = start_bin_cursor(settings.start_band, s.band_edges, setup.n_fft, setup.bin_hz);

    s.begin_signal(s.ref, s.ref_buf.data());
    s.begin_signal(s.eval, s.eval_buf.data());
    s.vad_flags.clear();
    s.mask_flags.clear();
    s.mask_values_fed = 0;
    s.sums = run_sums{};
    s.frames_read = 0;
    s.frames_measured = 0;
    s.vad_active_frames = 0;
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
    if (!state_) state_ = state::make();
    state_->sink = std::move(sink);
}

void analyzer::feed_reference(std::span<const std::int16_t> samples)
{
    if (state_) state_->feed_signal(state_->ref, samples);
}

void analyzer::feed_evaluated(std::span<const std::int16_t> samples)
{
    if (state_) state_->feed_signal(state_->eval, samples);
}

void analyzer::feed(std::span<const std::int16_t> reference, std::span<const std::int16_t> evaluated)
{
    if (!state_ || !state_->started) return;
    const std::size_t step = std::size_t(state_->setup.l_frame);
    while (!reference.empty() || !evaluated.empty()) {
        const std::size_t r = std::min(step, reference.size());
        const std::size_t e = std::min(step, evaluated.size());
        feed_reference(reference.first(r));
        feed_evaluated(evaluated.first(e));
        reference = reference.subspan(r);
        evaluated = evaluated.subspan(e);
    }
}

void analyzer::feed_vad(std::span<const std::int16_t> flags)
{
    if (!state_ || !state_->started || !state_->settings.use_vad) return;
    state_->vad_flags.append(flags.data(), flags.size());
    state_->measure_ready_frames();
}

void analyzer::feed_mask(std::span<const std::int16_t> values)
{
    if (!state_ || !state_->started || !state_->settings.use_mask) return;
    state& s = *state_;
    const std::int64_t l_frame = s.setup.l_frame;
    // Only the first value of each frame decides; the rest are counted.
    const std::int64_t n = std::int64_t(values.size());
    for (std::int64_t j = (l_frame - s.mask_values_fed % l_frame) % l_frame; j < n; j += l_frame)
        s.mask_flags.append(&values[std::size_t(j)], 1);
    s.mask_values_fed += n;
    s.measure_ready_frames();
}

analysis_error analyzer::finish(analysis_result& result)
{
    if (!state_ || !state_->started)
        return {analysis_status::bad_setting, {}, "the analyzer was not started"};
    state& s = *state_;
    s.started = false;
    if (s.ref.in_look_ahead) return {analysis_status::missing_reference, {}, {}};
    if (s.eval.in_look_ahead) return {analysis_status::missing_evaluated, {}, {}};
    // A frame that both signals delivered waits only for its flag or mask.
    if (state::frame_full(s.ref) && state::frame_full(s.eval))
        return {s.vad_ready() ? analysis_status::missing_mask : analysis_status::missing_vad, {}, {}};

    result.settings = s.settings;
    result.setup = s.setup;
    result.frames_read = s.frames_read;
    result.frames_measured = s.frames_measured;
    result.vad_active_frames = s.vad_active_frames;
    fill_final_values(s.sums, s.band_edges, s.settings.start_band, result);
    return {};
}

analysis_error analyze(const analysis_settings& settings, std::span<const std::int16_t> reference,
                       std::span<const std::int16_t> evaluated, analysis_result& result,
                       std::span<const std::int16_t> vad, std::span<const std::int16_t> mask)
{
    analyzer a;
    analysis_error error = a.start(settings);
    if (!error.ok()) return error;
    // Blocks of frames with their flags and mask values, so that little is held.
    constexpr std::size_t frames_per_block = 64;
    const std::size_t block = frames_per_block * std::size_t(a.setup().l_frame);
    const auto piece = [](std::span<const std::int16_t> s, std::size_t at, std::size_t n) {
        return at >= s.size() ? std::span<const std::int16_t>() : s.subspan(at, std::min(n, s.size() - at));
    };
    for (std::size_t k = 0, at = 0; at < std::max(reference.size(), evaluated.size());
         k += frames_per_block, at += block) {
        a.feed_vad(piece(vad, k, frames_per_block));
        a.feed_mask(piece(mask, at, block));
        a.feed(piece(reference, at, block), piece(evaluated, at, block));
    }
    // Flags and mask values beyond the signals are never needed; any that a
    // short signal left unfed would not change the result.
    return a.finish(result);
}

}  // namespace bandlvl
