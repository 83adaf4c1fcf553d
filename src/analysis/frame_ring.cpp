// The ring of frames in flight, its worker threads, and the run sums added in
// frame order.
#include "analysis/frame_ring.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace bandlvl {

namespace {

// Frames in flight per measuring thread: room for the batches of the others
// while one is held up for milliseconds (by another process on its processor,
// say), within ring_bytes for the whole ring, but never fewer than two batches.
constexpr std::int64_t frames_per_thread = 32 * batch_frames;
constexpr std::size_t ring_bytes = std::size_t(6) << 20;

// A hint to the processor that this thread spins, waiting.
inline void pause_briefly()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

void frame_ring::set_up(int threads, const frame_measurer& measurer)
{
    measurer_ = &measurer;
    const std::size_t stride = measurer.stride;
    capacity_ = batch_frames;
    if (threads > 1) {
        const std::size_t frame_bytes = 2 * stride * sizeof(std::int16_t) + sizeof(slot);
        const auto fitting = std::int64_t(ring_bytes / (std::size_t(threads) * frame_bytes));
        const std::int64_t per_thread =
            std::clamp<std::int64_t>(fitting / batch_frames * batch_frames, 2 * batch_frames, frames_per_thread);
        capacity_ = std::int64_t(threads) * per_thread;
    }
    if (capacity_ > slots_allocated_) {
        slots_ = std::make_unique<slot[]>(std::size_t(capacity_));
        slots_allocated_ = capacity_;
    }
    windows_.assign(std::size_t(capacity_) * 2 * stride + row_align, 0);
    std::int16_t* const base = aligned_start(windows_);
    for (std::int64_t i = 0; i < capacity_; ++i) {
        slot& s = slots_[std::size_t(i)];
        s.frame.ref = base + std::size_t(2 * i) * stride;
        s.frame.eval = s.frame.ref + stride;
        s.done.store(-1, std::memory_order_relaxed);
    }
    // The workers' arrays, and the feeding thread's last: it measures the
    // batches itself without workers, and with them whenever it would
    // otherwise wait, so `threads` threads measure in all.
    const auto measuring = std::size_t(threads);
    while (scratch_.size() < measuring) scratch_.push_back(std::make_unique<batch_scratch>());
    for (std::size_t t = 0; t < measuring; ++t) measurer.set_up_scratch(*scratch_[t]);
    sums_ = run_sums{};
    frames_measured_ = 0;
    vad_active_frames_ = 0;
    frames_put_ = 0;
    added_ = 0;
    handed_ = 0;
    claimed_ = 0;
    sleeping_workers_ = 0;
    feeder_sleeping_ = false;
    for (int t = 0; t + 1 < threads; ++t) {
        try {
            workers_.emplace_back([this, t] { work(*scratch_[std::size_t(t)]); });
        } catch (const std::system_error&) {
            break;  // fewer workers (or none: the feeding thread measures) give the same bits
        }
    }
}

void frame_ring::stop_workers()
{
    if (workers_.empty()) return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    stopping_ = false;
}

// Measures frames first .. end - 1 (at most a batch) on the calling thread.
void frame_ring::measure_frames(std::int64_t first, std::int64_t end, batch_scratch& work)
{
    measured_frame* frames[batch_frames]{};
    const int count = int(end - first);
    for (int j = 0; j < count; ++j) frames[j] = &slot_of(first + j).frame;
    measurer_->measure_batch(frames, count, work, [this, first](int j) {
        slot_of(first + j).done.store(first + j, std::memory_order_release);
    });
}

frame_windows frame_ring::next_windows()
{
    // The ring holds at least a batch, and fewer than a batch of frames wait
    // to be handed on: the oldest frame of a full ring is handed on.
    while (frames_put_ - added_ >= capacity_) add_frame_when_measured();
    const measured_frame& frame = slot_of(frames_put_).frame;
    return {frame.ref, frame.eval};
}

void frame_ring::put(const frame_values& record)
{
    slot_of(frames_put_).frame.record = record;
    ++frames_put_;
    if (frames_put_ - handed_ >= batch_frames) hand_on();
}

// Hands the frames from handed_ on to be measured: to the workers, or measured
// here when there are none.
void frame_ring::hand_on()
{
    if (handed_ == frames_put_) return;
    if (workers_.empty()) {
        measure_frames(handed_, frames_put_, feeder_scratch());
        handed_ = frames_put_;
        claimed_ = frames_put_;
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        handed_ = frames_put_;
        wake = sleeping_workers_ > 0;
    }
    if (wake) work_ready_.notify_one();
}

// Adds frame added_ to the sums and gives its record to the sink.
void frame_ring::add_next_frame()
{
    const measured_frame& frame = slot_of(added_++).frame;
    if (frame.record.measured) {
        add_frame(sums_, frame.measures);
        ++frames_measured_;
        if (frame.measures.band_energies_taken) ++vad_active_frames_;
    }
    if (sink_) sink_(frame.record);
}

void frame_ring::add_measured_frames()
{
    while (added_ < handed_ && is_measured(added_)) add_next_frame();
}

// Waits until frame added_ is measured, then adds it. It must have been handed
// on. Meanwhile the feeding thread measures batches that no worker has taken
// yet.
void frame_ring::add_frame_when_measured()
{
    while (!is_measured(added_)) {
        std::int64_t first = 0;
        std::int64_t end = 0;
        {
            std::unique_lock lock(mutex_);
            if (claimed_ == handed_) {
                feeder_sleeping_ = true;
                frame_done_.wait(lock, [this] { return is_measured(added_); });
                feeder_sleeping_ = false;
                break;
            }
            first = claimed_;
            end = std::min(handed_.load(), first + batch_frames);
            claimed_ = end;
        }
        measure_frames(first, end, feeder_scratch());
    }
    add_next_frame();
}

void frame_ring::add_all_frames()
{
    hand_on();
    while (added_ < frames_put_) add_frame_when_measured();
}

void frame_ring::work(batch_scratch& mine)
{
    for (;;) {
        // The next batch usually comes within microseconds: watching for it a
        // while spares the system calls of sleeping and waking.
        const auto spin_end = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (!work_to_take() && std::chrono::steady_clock::now() < spin_end) {
            for (int i = 0; i < 32 && !work_to_take(); ++i) pause_briefly();
        }
        std::int64_t first = 0;
        std::int64_t end = 0;
        bool wake_another = false;
        {
            std::unique_lock lock(mutex_);
            if (!work_to_take()) {
                ++sleeping_workers_;
                work_ready_.wait(lock, [this] { return work_to_take(); });
                --sleeping_workers_;
            }
            if (stopping_) return;
            first = claimed_;
            end = std::min(handed_.load(), first + batch_frames);
            claimed_ = end;
            // Another worker may take the rest while this one measures.
            wake_another = claimed_ < handed_ && sleeping_workers_ > 0;
        }
        if (wake_another) work_ready_.notify_one();
        measure_frames(first, end, mine);
        bool wake_feeder = false;
        {
            // The feeding thread checks whether the frame it waits for is done
            // under mutex_: after this, it either saw it or sleeps.
            const std::lock_guard lock(mutex_);
            wake_feeder = feeder_sleeping_;
        }
        if (wake_feeder) frame_done_.notify_one();
    }
}

}  // namespace bandlvl
