// The analyzer: framing, look-ahead and carry into a ring of frames in flight,
// the measures of each frame on the feeding thread or on worker threads, and
// the run sums added in frame order.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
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
// Frames measured together: by a thread between two handovers, and by the
// level and SNR kernel side by side.
constexpr std::int64_t batch_frames = 8;
// Frames in flight per measuring thread: room for the batches of the others
// while one is held up for milliseconds (by another process on its processor,
// say), within ring_bytes for the whole ring, but never fewer than two batches.
constexpr std::int64_t frames_per_thread = 32 * batch_frames;
constexpr std::size_t ring_bytes = std::size_t(6) << 20;
// Window rows start on 64-byte boundaries.
constexpr std::size_t row_align = 64;

// One frame in flight: its analysis windows as samples (the time-domain frame
// and the transform input lie inside them), its record and, once measured,
// what it adds to the run sums. done holds the frame's index once the
// measures are in: the feeding thread reads record and measures only after
// it sees that.
struct frame_slot {
    std::int16_t* ref = nullptr;
    std::int16_t* eval = nullptr;
    frame_values record;
    frame_measures measures;
    std::atomic<std::int64_t> done{-1};
};

// A hint to the processor that this thread spins, waiting.
inline void pause_briefly()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The work arrays of one measuring thread: the windows of a batch as floats
// (a reference and an evaluated row of `stride` per frame) and the spectra.
struct frame_scratch {
    std::vector<float> windows;
    sample_block ref_spec{};
    sample_block eval_spec{};
};

// n elements of T, rounded up to whole rows of row_align bytes.
template <class T>
std::size_t row_length(int n)
{
    constexpr std::size_t per_row = row_align / sizeof(T);
    return (std::size_t(n) + per_row - 1) / per_row * per_row;
}

// The first element of v on a row_align boundary (v has a row to spare).
template <class T>
T* aligned_start(std::vector<T>& v)
{
    T* p = v.data();
    while (reinterpret_cast<std::uintptr_t>(p) % row_align != 0) ++p;
    return p;
}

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

// One signal on its way into the window of its frame in the ring: the part
// being filled is buf[at .. at + need), of which `have` samples are there. The
// first part of a window longer than the frame is the look-ahead, at
// frame_start; every later one is a frame, at n_carry.
struct signal_input {
    std::int16_t* buf = nullptr;
    int at = 0;
    int need = 0;
    int have = 0;
    bool in_look_ahead = false;
    held_values held;
    std::int64_t zeros = 0;  // zero samples still to come before the first one fed
    std::int64_t skip = 0;   // samples fed that are still to be dropped
    std::int64_t fed = 0;    // samples fed, dropped ones included
};

// The zero samples that a negative delay puts before the evaluated signal.
constexpr std::array<std::int16_t, max_samples> zero_samples{};

}  // namespace

struct analyzer::state {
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
    std::int64_t frames_read = 0;  // frames put in the ring
    std::int64_t frames_measured = 0;
    std::int64_t vad_active_frames = 0;
    std::function<void(const frame_values&)> sink;

    // The ring: frame i lives in slots[i % capacity]. Frames below `added`
    // are in the sums; those from `added` to `handed` are measured or being
    // measured; those from `handed` to frames_read wait for a whole batch.
    std::vector<std::int16_t> windows;
    std::size_t stride = 0;  // per row: the analysis window, rounded up
    std::unique_ptr<frame_slot[]> slots;
    std::int64_t slots_allocated = 0;
    std::int64_t capacity = 0;
    std::int64_t added = 0;
    std::vector<std::unique_ptr<frame_scratch>> scratch;  // one per measuring thread

    // The workers; without any, the feeding thread measures each batch itself.
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable work_ready;  // for the workers: frames handed, or stop
    std::condition_variable frame_done;  // for the feeding thread
    // Changed under mutex only; read without it by a worker that spins.
    std::atomic<std::int64_t> handed{0};
    std::atomic<std::int64_t> claimed{0};  // frames a measuring thread has taken
    std::atomic<bool> stopping{false};
    int sleeping_workers = 0;              // under mutex
    bool feeder_sleeping = false;          // under mutex

    ~state() { stop_workers(); }

    // Every buffer of a run, allocated once and built in place on the heap (the
    // spectral set-up alone is about 90 KiB).
    static std::unique_ptr<state> make()
    {
        auto s = std::make_unique<state>();
        for (held_values* h : {&s->ref.held, &s->eval.held}) h->values.reserve(held_samples_reserved);
        for (held_values* h : {&s->vad_flags, &s->mask_flags}) h->values.reserve(held_flags_reserved);
        return s;
    }

    void begin_signal(signal_input& s, std::int16_t* buf)
    {
        s.buf = buf;
        s.have = 0;
        s.in_look_ahead = n_carry > 0;
        s.at = s.in_look_ahead ? frame_start : n_carry;
        s.need = s.in_look_ahead ? setup.look_ahead : setup.l_frame;
        s.held.clear();
        s.zeros = 0;
        s.skip = 0;
        s.fed = 0;
    }

    // Converts the zeros still due into the slot, as far as it takes them.
    void fill_zeros(signal_input& s)
    {
        while (s.zeros > 0) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(s.zeros, max_samples));
            const std::size_t taken = fill(s, zero_samples.data(), n, setup.l_frame, n_carry);
            s.zeros -= std::int64_t(taken);
            if (taken < n) break;
        }
    }

    // Copies samples from src into the window until the frame's part is full;
    // returns how many were taken.
    static std::size_t fill(signal_input& s, const std::int16_t* src, std::size_t n, int l_frame, int n_carry)
    {
        std::size_t taken = 0;
        while (taken < n && s.have < s.need) {
            const std::size_t k = std::min(n - taken, std::size_t(s.need - s.have));
            std::copy_n(src + taken, k, s.buf + s.at + s.have);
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
        s.fed += std::int64_t(samples.size());
        const std::size_t dropped = std::size_t(std::min<std::int64_t>(s.skip, std::int64_t(samples.size())));
        s.skip -= std::int64_t(dropped);
        samples = samples.subspan(dropped);
        std::size_t taken = 0;
        if (s.zeros == 0 && s.held.size() == 0) taken = fill(s, samples.data(), samples.size(), setup.l_frame, n_carry);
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
            put_in_ring();
            for (signal_input* s : {&ref, &eval}) {
                s->have = 0;
                fill_zeros(*s);
                if (s->zeros == 0) s->held.take(fill(*s, s->held.data(), s->held.size(), setup.l_frame, n_carry));
            }
        }
    }

    frame_slot& slot_of(std::int64_t frame) { return slots[std::size_t(frame % capacity)]; }

    // Puts the frame whose windows are full into the ring, hands on a whole
    // batch, and moves both signals on to the next frame's slot with the
    // look-ahead carried.
    void put_in_ring()
    {
        frame_slot& slot = slot_of(frames_read);
        frame_values& record = slot.record;
        record = frame_values{};
        record.frame_index = frames_read++;
        record.vad_flag = settings.use_vad ? vad_flags.pop() : std::int16_t(1);
        record.mask_flag = settings.use_mask ? mask_flags.pop() : std::int16_t(1);
        record.measured = record.mask_flag == 1;
        if (frames_read - handed >= batch_frames) hand_on();

        frame_slot& next = take_slot(frames_read);
        const std::size_t l_frame = std::size_t(setup.l_frame);
        // The window's reach past this frame starts the next one's.
        std::copy_n(slot.ref + l_frame, n_carry, next.ref);
        std::copy_n(slot.eval + l_frame, n_carry, next.eval);
        ref.buf = next.ref;
        eval.buf = next.eval;
        add_measured_frames();
    }

    // The measures of frames first .. end - 1 (at most a batch), on the
    // calling thread: the windows as floats, the level and SNR of up to
    // max_level_lanes frames side by side, then each frame's spectra, band
    // means and distances.
    void measure_frames(std::int64_t first, std::int64_t end, frame_scratch& work)
    {
        const std::int16_t l_frame = setup.l_frame;
        const std::size_t window_len = std::size_t(std::max(setup.l_frame, setup.l_fft));
        float* const rows = aligned_start(work.windows);
        frame_slot* group[max_level_lanes]{};
        const float* ref_frames[max_level_lanes]{};
        const float* eval_frames[max_level_lanes]{};
        level_snr levels[max_level_lanes];
        int in_group = 0;
        const auto measure_group = [&] {
            frame_level_snrs(ref_frames, eval_frames, in_group, l_frame, levels);
            for (int j = 0; j < in_group; ++j) group[j]->measures.level = levels[j];
            in_group = 0;
        };
        for (std::int64_t i = first; i < end; ++i) {
            frame_slot& slot = slot_of(i);
            if (!slot.record.measured) continue;
            float* const ref_row = row_of(rows, i - first, 0);
            float* const eval_row = row_of(rows, i - first, 1);
            // Unscaled: each float has the value of its sample.
            for (std::size_t k = 0; k < window_len; ++k) ref_row[k] = float(slot.ref[k]);
            for (std::size_t k = 0; k < window_len; ++k) eval_row[k] = float(slot.eval[k]);
            group[in_group] = &slot;
            ref_frames[in_group] = ref_row + frame_start;
            eval_frames[in_group] = eval_row + frame_start;
            if (++in_group == max_level_lanes) measure_group();
        }
        measure_group();

        for (std::int64_t i = first; i < end; ++i) {
            frame_slot& slot = slot_of(i);
            if (slot.record.measured)
                measure_spectra(slot, row_of(rows, i - first, 0), row_of(rows, i - first, 1), work);
            slot.done.store(i, std::memory_order_release);
        }
    }

    // Row `which` (0 reference, 1 evaluated) of frame j of a batch.
    float* row_of(float* rows, std::int64_t j, int which) const
    {
        return rows + (std::size_t(2 * j) + std::size_t(which)) * row_length<float>(int(stride));
    }

    void measure_spectra(frame_slot& slot, const float* ref_window, const float* eval_window, frame_scratch& work)
    {
        frame_values& record = slot.record;
        frame_measures& m = slot.measures;
        compute_spectra(spectral, ref_window + fft_start, eval_window + fft_start, work.ref_spec, work.eval_spec);
        const frame_spectra spectra{work.ref_spec.data(), work.eval_spec.data(), setup.n_fft, setup.bin_hz};
        bin_cursor cursor = first_cursor;
        m.band_energies_taken = record.vad_flag != 0;
        if (m.band_energies_taken) {
            m.band_ref.fill(0.0);
            m.band_eval.fill(0.0);
            measure_band_energies(spectra, cursor, band_edges, setup.l_fft, settings.start_band, m.band_ref,
                                  m.band_eval);
        }
        // Sums of this frame alone: 0 plus each distance is that distance.
        float lsd_bin = 0.0f;
        float lsd_band = 0.0f;
        m.lsd = measure_lsd(spectra, cursor, band_edges, settings.start_band, settings.stop_band, lsd_bin,
                            lsd_band);
        record.frame_level = m.level.frame_level;
        record.frame_snr = m.level.frame_snr;
        record.frame_lsd_bin = m.lsd.frame_lsd_bin;
        record.frame_lsd_band = m.lsd.frame_lsd_band;
    }

    // Hands the frames from `handed` on to be measured: to the workers, or
    // measured here when there are none.
    void hand_on()
    {
        if (handed == frames_read) return;
        if (workers.empty()) {
            measure_frames(handed, frames_read, feeder_scratch());
            handed = frames_read;
            claimed = frames_read;
            return;
        }
        bool wake = false;
        {
            const std::lock_guard lock(mutex);
            handed = frames_read;
            wake = sleeping_workers > 0;
        }
        if (wake) work_ready.notify_one();
    }

    // Adds frame `added` to the sums and gives its record to the sink.
    void add_next_frame()
    {
        frame_slot& slot = slot_of(added++);
        if (slot.record.measured) {
            add_frame(sums, slot.measures);
            ++frames_measured;
            if (slot.measures.band_energies_taken) ++vad_active_frames;
        }
        if (sink) sink(slot.record);
    }

    bool is_measured(std::int64_t frame) { return slot_of(frame).done.load(std::memory_order_acquire) == frame; }

    // Adds the frames that are measured, in order, without waiting.
    void add_measured_frames()
    {
        while (added < handed && is_measured(added)) add_next_frame();
    }

    // The feeding thread's work arrays, beside those of the workers.
    frame_scratch& feeder_scratch() { return *scratch[workers.size()]; }

    // Waits until frame `added` is measured, then adds it. It must have been
    // handed on. Meanwhile the feeding thread measures batches that no worker
    // has taken yet.
    void add_frame_when_measured()
    {
        while (!is_measured(added)) {
            std::int64_t first = 0;
            std::int64_t end = 0;
            {
                std::unique_lock lock(mutex);
                if (claimed == handed) {
                    feeder_sleeping = true;
                    frame_done.wait(lock, [this] { return is_measured(added); });
                    feeder_sleeping = false;
                    break;
                }
                first = claimed;
                end = std::min(handed.load(), first + batch_frames);
                claimed = end;
            }
            measure_frames(first, end, feeder_scratch());
        }
        add_next_frame();
    }

    // The slot for frame `frame`, once the frame that held it is in the sums.
    frame_slot& take_slot(std::int64_t frame)
    {
        // The ring holds at least a batch, and fewer than a batch of frames
        // wait to be handed on: the oldest frame of a full ring is handed on.
        while (frame - added >= capacity) add_frame_when_measured();
        return slot_of(frame);
    }

    // Measures every frame put in the ring and adds it to the sums.
    void add_all_frames()
    {
        if (!started) return;
        hand_on();
        while (added < frames_read) add_frame_when_measured();
    }

    bool work_to_take() const { return stopping || claimed < handed; }

    void work(frame_scratch& mine)
    {
        for (;;) {
            // The next batch usually comes within microseconds: watching for
            // it a while spares the system calls of sleeping and waking.
            const auto spin_end = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            while (!work_to_take() && std::chrono::steady_clock::now() < spin_end) {
                for (int i = 0; i < 32 && !work_to_take(); ++i) pause_briefly();
            }
            std::int64_t first = 0;
            std::int64_t end = 0;
            bool wake_another = false;
            {
                std::unique_lock lock(mutex);
                if (!work_to_take()) {
                    ++sleeping_workers;
                    work_ready.wait(lock, [this] { return work_to_take(); });
                    --sleeping_workers;
                }
                if (stopping) return;
                first = claimed;
                end = std::min(handed.load(), first + batch_frames);
                claimed = end;
                // Another worker may take the rest while this one measures.
                wake_another = claimed < handed && sleeping_workers > 0;
            }
            if (wake_another) work_ready.notify_one();
            measure_frames(first, end, mine);
            bool wake_feeder = false;
            {
                // The feeding thread checks whether the frame it waits for is
                // done under mutex: after this, it either saw it or sleeps.
                const std::lock_guard lock(mutex);
                wake_feeder = feeder_sleeping;
            }
            if (wake_feeder) frame_done.notify_one();
        }
    }

    // Joins the workers; frames handed on but not yet taken are dropped.
    void stop_workers()
    {
        if (workers.empty()) return;
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        work_ready.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
        stopping = false;
    }

    // The ring and the work arrays for `threads` measuring threads, every
    // window zeroed, and the workers started (none for one thread).
    void set_up_ring(int threads)
    {
        stride = row_length<std::int16_t>(std::max(setup.l_frame, setup.l_fft));
        capacity = batch_frames;
        if (threads > 1) {
            const std::size_t frame_bytes = 2 * stride * sizeof(std::int16_t) + sizeof(frame_slot);
            const auto fitting = std::int64_t(ring_bytes / (std::size_t(threads) * frame_bytes));
            const std::int64_t per_thread = std::clamp(fitting / batch_frames * batch_frames, 2 * batch_frames,
                                                       frames_per_thread);
            capacity = std::int64_t(threads) * per_thread;
        }
        if (capacity > slots_allocated) {
            slots = std::make_unique<frame_slot[]>(std::size_t(capacity));
            slots_allocated = capacity;
        }
        windows.assign(std::size_t(capacity) * 2 * stride + row_align, 0);
        std::int16_t* const base = aligned_start(windows);
        for (std::int64_t i = 0; i < capacity; ++i) {
            frame_slot& slot = slots[std::size_t(i)];
            slot.ref = base + std::size_t(2 * i) * stride;
            slot.eval = slot.ref + stride;
            slot.done.store(-1, std::memory_order_relaxed);
        }
        // The workers' arrays, and the feeding thread's last: it measures the
        // batches itself without workers, and with them whenever it would
        // otherwise wait, so `threads` threads measure in all.
        const auto measuring = std::size_t(threads);
        while (scratch.size() < measuring) scratch.push_back(std::make_unique<frame_scratch>());
        for (std::size_t t = 0; t < measuring; ++t)
            scratch[t]->windows.assign(std::size_t(2 * batch_frames) * row_length<float>(int(stride)) + row_align, 0.0f);
        added = 0;
        handed = 0;
        claimed = 0;
        sleeping_workers = 0;
        feeder_sleeping = false;
        for (int t = 0; t + 1 < threads; ++t) {
            try {
                workers.emplace_back([this, t] { work(*scratch[std::size_t(t)]); });
            } catch (const std::system_error&) {
                break;  // fewer workers (or none: the feeding thread measures) give the same bits
            }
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
        state_->stop_workers();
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

    if (!state_) state_ = state::make();
    state& s = *state_;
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

    s.set_up_ring(measuring_threads(settings.threads));
    s.begin_signal(s.ref, s.slots[0].ref);
    s.begin_signal(s.eval, s.slots[0].eval);
    if (settings.delay > 0) s.eval.skip = settings.delay;
    s.eval.zeros = settings.delay < 0 ? -settings.delay : 0;
    s.fill_zeros(s.eval);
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

void analyzer::flush()
{
    if (state_) state_->add_all_frames();
}

analysis_error analyzer::finish(analysis_result& result)
{
    if (!state_ || !state_->started)
        return {analysis_status::bad_setting, {}, "the analyzer was not started"};
    state& s = *state_;
    s.add_all_frames();
    s.started = false;
    s.stop_workers();
    // A delay that leaves no evaluated sample in any frame: all of them dropped,
    // or every frame read within the zeros put first.
    const std::int64_t delay = s.settings.delay;
    if (delay > 0 && s.eval.fed <= delay)
        return {analysis_status::delay_too_long, "delay",
                "the delay of " + std::to_string(delay) + " samples skips the whole evaluated signal (" +
                    std::to_string(s.eval.fed) + " samples)"};
    if (delay < 0 && s.frames_read * s.setup.l_frame <= -delay)
        return {analysis_status::delay_too_long, "delay",
                "the delay of " + std::to_string(delay) + " samples puts more zeros before the evaluated signal than the " +
                    std::to_string(s.frames_read) + " frames of the reference hold (" +
                    std::to_string(s.frames_read * s.setup.l_frame) + " samples)"};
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
