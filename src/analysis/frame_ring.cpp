// The ring of frames in flight, its worker threads, and the run sums added in
// frame order.
#include "analysis/frame_ring.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace bandlvl {

namespace {

// Frames in flight per measuring thread at most: room for the batches of the
// others while one is held up (by another process on its processor, say),
// within ring_budget_bytes, but never fewer than two batches. More spreads
// the frames that pass from one thread to another over more memory than the
// caches hold, and the feeding thread writes each of them: it measured slower.
constexpr std::int64_t frames_per_thread = 8 * batch_frames;

// How long a thread that runs out of work watches for more before it sleeps:
// the next batch usually comes within microseconds, and sleeping and being
// woken cost a system call on each side; but a thread that watches holds a
// processor that, on a busy machine, the feeding thread may be waiting for
// (50 us took 0.88 of the wall time and 0.81 of the processor time of 200 us
// with 12 threads at load average 11 on 15 processors).
constexpr auto watch_time = std::chrono::microseconds(50);

// A hint to the processor that this thread spins, waiting.
inline void pause_briefly()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until done() or watch_time has passed; true when done() is.
template <class Done>
bool watch_for(Done done)
{
    const auto end = std::chrono::steady_clock::now() + watch_time;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            pause_briefly();
        }
        if (std::chrono::steady_clock::now() >= end) return done();
    }
}

std::thread start_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

worker_starter start_worker = start_thread;

void frame_ring::set_up(int threads, const frame_measurer& measurer)
{
    measurer_ = &measurer;
    const std::size_t stride = measurer.stride;
    const std::size_t frame_bytes = 2 * stride * sizeof(std::int16_t) + sizeof(slot);
    const std::size_t scratch_bytes = measurer.scratch_bytes();
    // As many threads as have room for two batches of frames and their work
    // arrays within the budget.
    const std::size_t per_thread = 2 * batch_frames * frame_bytes + scratch_bytes;
    threads = std::clamp<int>(threads, 1, int(std::max<std::size_t>(1, ring_budget_bytes / per_thread)));
    const auto ring_frames = [&](int measuring) -> std::int64_t {
        if (measuring == 1) return batch_frames;
        const std::size_t left = ring_budget_bytes - std::size_t(measuring) * scratch_bytes;
        const auto fitting = std::int64_t(left / (std::size_t(measuring) * frame_bytes));
        return measuring * std::clamp<std::int64_t>(fitting / batch_frames * batch_frames, 2 * batch_frames,
                                                    frames_per_thread);
    };
    // A ring that cannot be had is one for the feeding thread alone.
    for (;;) {
        capacity_ = ring_frames(threads);
        try {
            if (capacity_ > slots_allocated_) {
                slots_.reset();
                slots_allocated_ = 0;
                slots_ = std::make_unique<slot[]>(std::size_t(capacity_));
                slots_allocated_ = capacity_;
            }
            windows_.assign(std::size_t(capacity_) * 2 * stride + row_align, 0);
            break;
        } catch (const std::bad_alloc&) {
            if (threads == 1) throw;
            threads = 1;
        }
    }
    std::int16_t* const base = aligned_start(windows_);
    for (std::int64_t i = 0; i < capacity_; ++i) {
        slot& s = slots_[std::size_t(i)];
        s.frame.ref = base + std::size_t(2 * i) * stride;
        s.frame.eval = s.frame.ref + stride;
        s.done.store(-1, std::memory_order_relaxed);
    }
    sums_ = run_sums{};
    frames_measured_ = 0;
    vad_active_frames_ = 0;
    frames_put_ = 0;
    given_ = 0;
    handed_.value = 0;
    claimed_.value = 0;
    added_.value = 0;
    adding_ = false;
    spinning_workers_ = 0;
    sleeping_workers_ = 0;
    feeder_sleeping_ = false;
    // The feeding thread's work arrays first: it measures the batches itself
    // without workers, and with them whenever it would otherwise wait.
    if (scratch_.empty()) scratch_.push_back(std::make_unique<batch_scratch>());
    measurer.set_up_scratch(*scratch_[0]);
    start_workers(threads - 1);
}

void frame_ring::start_workers(int workers)
{
    // Whatever a worker lacks (its work arrays, its thread), the workers
    // started so far measure: fewer threads give the same bits.
    try {
        workers_.reserve(std::size_t(workers));
        scratch_.reserve(std::size_t(workers) + 1);
        for (int t = 1; t <= workers; ++t) {
            if (scratch_.size() <= std::size_t(t)) scratch_.push_back(std::make_unique<batch_scratch>());
            batch_scratch* const mine = scratch_[std::size_t(t)].get();
            measurer_->set_up_scratch(*mine);
            // Reserved: emplace_back cannot throw after the thread started.
            workers_.emplace_back(start_worker([this, mine] { work(*mine); }));
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

void frame_ring::stop_workers()
{
    if (workers_.empty()) return;
    stopping_ = true;
    {
        // A worker checks stopping_ under mutex_ before it sleeps.
        const std::lock_guard lock(mutex_);
    }
    work_ready_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    stopping_ = false;
}

// Takes up to a batch of the frames handed on and not yet taken.
bool frame_ring::claim(std::int64_t& first, std::int64_t& end)
{
    std::int64_t taken = claimed_.value.load();
    for (;;) {
        const std::int64_t handed = handed_.value.load();
        if (taken >= handed) return false;
        const std::int64_t until = std::min(handed, taken + batch_frames);
        if (claimed_.value.compare_exchange_weak(taken, until)) {
            first = taken;
            end = until;
            return true;
        }
    }
}

// Measures frames first .. end - 1 (at most a batch) on the calling thread,
// then adds what is next in frame order.
void frame_ring::measure_frames(std::int64_t first, std::int64_t end, batch_scratch& work)
{
    measured_frame* frames[batch_frames]{};
    const int count = int(end - first);
    for (int j = 0; j < count; ++j) frames[j] = &slot_of(first + j).frame;
    measurer_->measure_batch(frames, count, work, [this, first](int j) { slot_of(first + j).done.store(first + j); });
    add_in_order();
}

// Adds the frames from added_ on that are measured to the sums, one after the
// other with the additions of a one-thread run. One thread adds at a time;
// a thread that finds another adding leaves it the frames it measured: the
// adder looks for them again after it lets go (every operation here is
// sequentially consistent, so either it sees them done or their measurer
// sees it gone and adds them itself).
void frame_ring::add_in_order()
{
    for (;;) {
        if (adding_.exchange(true)) return;
        std::int64_t next = added_.value.load(std::memory_order_relaxed);
        const std::int64_t from = next;
        while (is_measured(next)) {
            const measured_frame& frame = slot_of(next).frame;
            if (frame.record.measured) {
                add_frame(sums_, frame.measures);
                ++frames_measured_;
                if (frame.measures.band_energies_taken) ++vad_active_frames_;
            }
            ++next;
        }
        if (next != from) added_.value.store(next);
        adding_.store(false);
        if (next != from && feeder_sleeping_.load()) {
            {
                const std::lock_guard lock(mutex_);
            }
            frame_added_.notify_one();
        }
        if (!is_measured(next)) return;
    }
}

void frame_ring::wake_a_worker()
{
    {
        // A worker checks for work under mutex_ before it sleeps.
        const std::lock_guard lock(mutex_);
    }
    work_ready_.notify_one();
}

frame_windows frame_ring::next_windows()
{
    // The slot of frame frames_put_ held frame frames_put_ - capacity_, which
    // must be with the sink. It has been handed on: fewer than a batch of
    // frames wait to be, and the ring holds at least a batch.
    if (frames_put_ - given_ >= capacity_) {
        wait_until_added(frames_put_ - capacity_ + 1);
        give_to_sink(added_.value.load());
    }
    const measured_frame& frame = slot_of(frames_put_).frame;
    return {frame.ref, frame.eval};
}

void frame_ring::put(const frame_values& record)
{
    slot_of(frames_put_).frame.record = record;
    ++frames_put_;
    if (frames_put_ - handed_.value.load(std::memory_order_relaxed) >= batch_frames) hand_on();
}

// Hands the frames from handed_ on to be measured: to the workers, or measured
// here when there are none.
void frame_ring::hand_on()
{
    if (handed_.value.load(std::memory_order_relaxed) == frames_put_) return;
    handed_.value.store(frames_put_);
    if (workers_.empty()) {
        std::int64_t first = 0;
        std::int64_t end = 0;
        while (claim(first, end)) measure_frames(first, end, *scratch_[0]);
        return;
    }
    // Waking a thread costs this one a system call (tens of microseconds on
    // a virtual machine): it wakes one only when every worker sleeps. A
    // worker that takes a batch and leaves more behind wakes the next.
    if (sleeping_workers_.load() == int(workers_.size())) wake_a_worker();
}

void frame_ring::give_to_sink(std::int64_t until)
{
    if (!sink_) {
        given_ = std::max(given_, until);
        return;
    }
    for (; given_ < until; ++given_) sink_(slot_of(given_).frame.record);
}

void frame_ring::add_measured_frames()
{
    // Once a batch: the count of added frames is another thread's to write.
    if (sink_ && frames_put_ % batch_frames == 0) give_to_sink(added_.value.load());
}

// Waits until the frames below until, all handed on, are in the sums,
// measuring meanwhile batches that no worker has taken.
void frame_ring::wait_until_added(std::int64_t until)
{
    while (added_.value.load() < until) {
        std::int64_t first = 0;
        std::int64_t end = 0;
        if (claim(first, end)) {
            measure_frames(first, end, *scratch_[0]);
            continue;
        }
        if (watch_for([&] { return added_.value.load() >= until || work_to_take(); })) continue;
        // Only this thread hands frames on: while it sleeps, the workers
        // finish those taken, and whoever adds them wakes it.
        std::unique_lock lock(mutex_);
        feeder_sleeping_.store(true);
        frame_added_.wait(lock, [&] { return added_.value.load() >= until; });
        feeder_sleeping_.store(false);
    }
}

void frame_ring::add_all_frames()
{
    hand_on();
    wait_until_added(frames_put_);
    give_to_sink(frames_put_);
}

void frame_ring::work(batch_scratch& mine)
{
    while (!stopping_.load()) {
        std::int64_t first = 0;
        std::int64_t end = 0;
        if (claim(first, end)) {
            // Two batches more wait and no worker watches for them: a sleeping
            // one takes them. (One more is left to the workers awake: waking
            // for every batch cost more system calls than it saved.)
            if (handed_.value.load() - claimed_.value.load() >= 2 * batch_frames &&
                spinning_workers_.load() == 0 && sleeping_workers_.load() > 0)
                wake_a_worker();
            measure_frames(first, end, mine);
            continue;
        }
        ++spinning_workers_;
        const bool found = watch_for([this] { return work_to_take(); });
        // Counted as sleeping before it stops watching: a feeding thread that
        // saw it watching, and so woke no one, handed its frames on before.
        ++sleeping_workers_;
        --spinning_workers_;
        if (!found) {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [this] { return work_to_take(); });
        }
        --sleeping_workers_;
    }
}

}  // namespace bandlvl
