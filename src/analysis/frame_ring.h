// The ring of frames in flight: whole frames wait in it to be measured, in
// batches, by worker threads or by the feeding thread, and whichever thread
// finds the oldest frames measured adds them to the run sums, in frame order.
// Every atomic, mutex and condition variable of the analyzer lives here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/batch_measures.h"
#include "bandlvl/analysis.h"
#include "measures/run_sums.h"

namespace bandlvl {

// The frames in flight and the work arrays of all measuring threads of a run
// take at most this many bytes, whatever the thread count: a run measures on
// as many of its threads as have room for two batches of frames each.
inline constexpr std::size_t ring_budget_bytes = std::size_t(8) << 20;

// Starts a worker thread running body. The ring starts its workers through
// it; a test may point it elsewhere to make starting fail (std::system_error,
// std::bad_alloc), as the system does when it has no thread to give.
using worker_starter = std::thread (*)(std::function<void()> body);
extern worker_starter start_worker;

class frame_ring {
public:
    frame_ring() = default;
    frame_ring(const frame_ring&) = delete;
    frame_ring& operator=(const frame_ring&) = delete;
    ~frame_ring() { stop_workers(); }

    // The ring and the work arrays for up to `threads` measuring threads
    // (fewer where ring_budget_bytes has no room for them), every window
    // zeroed, the sums emptied and the workers started (none for one thread).
    // A worker that cannot be started, or whose work arrays cannot be had,
    // leaves the run with fewer threads, down to the feeding thread alone:
    // the bits are the same. measurer's stride sets the windows' rows; it is
    // read by every measuring thread until the workers are stopped.
    void set_up(int threads, const frame_measurer& measurer);
    // Joins the workers; frames handed on but not yet added are dropped.
    void stop_workers();

    void set_frame_sink(std::function<void(const frame_values&)> sink) { sink_ = std::move(sink); }

    // The windows of the next frame's slot, once the frame that held it is in
    // the sums and with the sink.
    frame_windows next_windows();
    // Puts the frame whose windows are full (those of next_windows) into the
    // ring with its record, and hands on a whole batch.
    void put(const frame_values& record);
    // Gives the sink the frames added to the sums so far, without waiting.
    void add_measured_frames();
    // Measures every frame put in the ring, adds it to the sums and gives it
    // to the sink.
    void add_all_frames();

    // Threads that measure: the workers started and the feeding thread.
    int measuring_threads() const { return int(workers_.size()) + 1; }
    // Frames the ring holds.
    std::int64_t capacity() const { return capacity_; }
    std::int64_t frames_put() const { return frames_put_; }
    // The sums and counts, complete once add_all_frames has returned.
    std::int64_t frames_measured() const { return frames_measured_; }
    std::int64_t vad_active_frames() const { return vad_active_frames_; }
    const run_sums& sums() const { return sums_; }

private:
    // A frame in flight, on cache lines of its own. done holds the frame's
    // index once its measures are in: a thread reads record and measures of
    // another's frame only after it sees that.
    struct alignas(64) slot {
        measured_frame frame;
        std::atomic<std::int64_t> done{-1};
    };
    // A counter on a cache line of its own, so that threads that write one
    // do not slow down those that read another.
    struct alignas(64) counter {
        std::atomic<std::int64_t> value{0};
    };

    slot& slot_of(std::int64_t frame) { return slots_[std::size_t(frame % capacity_)]; }
    bool is_measured(std::int64_t frame) { return slot_of(frame).done.load() == frame; }
    bool work_to_take() const { return stopping_.load() || claimed_.value.load() < handed_.value.load(); }
    bool claim(std::int64_t& first, std::int64_t& end);
    void measure_frames(std::int64_t first, std::int64_t end, batch_scratch& work);
    void add_in_order();
    void hand_on();
    void wake_a_worker();
    void give_to_sink(std::int64_t until);
    void wait_until_added(std::int64_t until);
    void work(batch_scratch& mine);
    void start_workers(int workers);

    const frame_measurer* measurer_ = nullptr;
    std::function<void(const frame_values&)> sink_;
    // Written by the thread that adds (one at a time, the one that holds
    // adding_); read by the feeding thread once added_ says they are in.
    run_sums sums_;
    std::int64_t frames_measured_ = 0;
    std::int64_t vad_active_frames_ = 0;

    // Frame i lives in slots_[i % capacity_]. Frames below added_ are in the
    // sums, those below given_ with the sink too; those from added_ to
    // handed_ are measured or being measured (claimed_ of them taken by a
    // measuring thread); those from handed_ to frames_put_ wait for a whole
    // batch.
    std::vector<std::int16_t> windows_;
    std::unique_ptr<slot[]> slots_;
    std::int64_t slots_allocated_ = 0;
    std::int64_t capacity_ = 0;
    std::int64_t frames_put_ = 0;  // the feeding thread's
    std::int64_t given_ = 0;       // the feeding thread's
    counter handed_;
    counter claimed_;
    counter added_;
    std::atomic<bool> adding_{false};  // a thread adds frames to the sums
    std::vector<std::unique_ptr<batch_scratch>> scratch_;  // the feeding thread's first, then one per worker

    // The workers; without any, the feeding thread measures each batch itself.
    std::vector<std::thread> workers_;
    std::mutex mutex_;                    // only for sleeping and waking
    std::condition_variable work_ready_;  // for the workers: frames handed, or stop
    std::condition_variable frame_added_;  // for the feeding thread
    std::atomic<bool> stopping_{false};
    alignas(64) std::atomic<int> spinning_workers_{0};
    std::atomic<int> sleeping_workers_{0};
    std::atomic<bool> feeder_sleeping_{false};
};

}  // namespace bandlvl
