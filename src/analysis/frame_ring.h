// The ring of frames in flight: whole frames wait in it to be measured, in
// batches, by the feeding thread or by worker threads, and the feeding thread
// alone adds them to the run sums in frame order. Every atomic, mutex and
// condition variable of the analyzer lives here.
#pragma once

#include <atomic>
#include <condition_variable>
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

class frame_ring {
public:
    frame_ring() = default;
    frame_ring(const frame_ring&) = delete;
    frame_ring& operator=(const frame_ring&) = delete;
    ~frame_ring() { stop_workers(); }

    // The ring and the work arrays for `threads` measuring threads, every
    // window zeroed, the sums emptied and the workers started (none for one
    // thread). measurer's stride sets the windows' rows; it is read by every
    // measuring thread until the workers are stopped.
    void set_up(int threads, const frame_measurer& measurer);
    // Joins the workers; frames handed on but not yet taken are dropped.
    void stop_workers();

    void set_frame_sink(std::function<void(const frame_values&)> sink) { sink_ = std::move(sink); }

    // The windows of the next frame's slot, once the frame that held it is in
    // the sums.
    frame_windows next_windows();
    // Puts the frame whose windows are full (those of next_windows) into the
    // ring with its record, and hands on a whole batch.
    void put(const frame_values& record);
    // Adds the frames that are measured, in order, without waiting.
    void add_measured_frames();
    // Measures every frame put in the ring and adds it to the sums.
    void add_all_frames();

    std::int64_t frames_put() const { return frames_put_; }
    std::int64_t frames_measured() const { return frames_measured_; }
    std::int64_t vad_active_frames() const { return vad_active_frames_; }
    const run_sums& sums() const { return sums_; }

private:
    // A frame in flight. done holds the frame's index once its measures are
    // in: the feeding thread reads record and measures only after it sees that.
    struct slot {
        measured_frame frame;
        std::atomic<std::int64_t> done{-1};
    };

    slot& slot_of(std::int64_t frame) { return slots_[std::size_t(frame % capacity_)]; }
    bool is_measured(std::int64_t frame) { return slot_of(frame).done.load(std::memory_order_acquire) == frame; }
    void measure_frames(std::int64_t first, std::int64_t end, batch_scratch& work);
    void hand_on();
    void add_next_frame();
    void add_frame_when_measured();
    batch_scratch& feeder_scratch() { return *scratch_[workers_.size()]; }
    bool work_to_take() const { return stopping_ || claimed_ < handed_; }
    void work(batch_scratch& mine);

    const frame_measurer* measurer_ = nullptr;
    std::function<void(const frame_values&)> sink_;
    run_sums sums_;
    std::int64_t frames_measured_ = 0;
    std::int64_t vad_active_frames_ = 0;

    // Frame i lives in slots_[i % capacity_]. Frames below added_ are in the
    // sums; those from added_ to handed_ are measured or being measured; those
    // from handed_ to frames_put_ wait for a whole batch.
    std::vector<std::int16_t> windows_;
    std::unique_ptr<slot[]> slots_;
    std::int64_t slots_allocated_ = 0;
    std::int64_t capacity_ = 0;
    std::int64_t frames_put_ = 0;
    std::int64_t added_ = 0;
    std::vector<std::unique_ptr<batch_scratch>> scratch_;  // one per measuring thread

    // The workers; without any, the feeding thread measures each batch itself.
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_ready_;  // for the workers: frames handed, or stop
    std::condition_variable frame_done_;  // for the feeding thread
    // Changed under mutex_ only; read without it by a worker that spins.
    std::atomic<std::int64_t> handed_{0};
    std::atomic<std::int64_t> claimed_{0};  // frames a measuring thread has taken
    std::atomic<bool> stopping_{false};
    int sleeping_workers_ = 0;  // under mutex_
    bool feeder_sleeping_ = false;  // under mutex_
};

}  // namespace bandlvl
