// Framing: the samples of both signals, fed in any amounts, into the analysis
// windows of whole frames, with the look-ahead before the first frame, the
// window's reach past each frame carried into the next, the samples a
// positive delay drops and the zeros a negative one puts first; and the VAD
// flags and mask values that go with each frame. Where the windows live (the
// ring) is the caller's business: it hands in the windows of the next frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/batch_measures.h"
#include "bandlvl/analysis.h"

namespace bandlvl {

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
    void append(const std::int16_t* src, std::size_t n);
};

// The geometry of a run's windows.
struct frame_layout {
    int l_frame = 0;
    int n_carry = 0;      // samples of a window past its frame, carried into the next window
    int frame_start = 0;  // the frame within its window
    int look_ahead = 0;   // samples the first frame needs beyond its l_frame
};

class framing {
public:
    // Room for held samples and flags, reserved once.
    framing();

    // A new run: the first frame's windows, and the delay (analysis_settings).
    // Room for the samples that a delay makes the caller hold is reserved here.
    void begin(const frame_layout& layout, bool use_vad, bool use_mask, std::int64_t delay, frame_windows first);

    void feed_reference(std::span<const std::int16_t> samples) { feed_signal(ref_, samples); }
    void feed_evaluated(std::span<const std::int16_t> samples) { feed_signal(eval_, samples); }
    void feed_vad(std::span<const std::int16_t> flags);
    void feed_mask(std::span<const std::int16_t> values);

    // Where the evaluated signal stands against the reference, in samples of
    // the reference's time: > 0 the evaluated signal is behind. Samples that a
    // positive delay drops are behind every reference sample; zeros that a
    // negative one puts first are ahead.
    std::int64_t evaluated_behind() const;
    // Evaluated samples still to be dropped by a positive delay.
    std::int64_t evaluated_to_drop() const { return eval_.skip; }

    // Both windows of the current frame are full, with its flag and mask values.
    bool frame_ready() const;
    // The record of the ready frame, its flag and mask value taken.
    frame_values take_frame();
    // Moves both signals on to the next frame's windows, with the reach past
    // the ready frame carried, and fills them from what is held.
    void move_on(frame_windows next);

    // Why the run cannot end well, or ok: a delay that left no evaluated
    // sample in any frame, a signal that ended within the look-ahead, a frame
    // both signals delivered that lacks its VAD flag or mask values.
    analysis_error end_error() const;

private:
    // One signal on its way into its frame's window: the part being filled is
    // buf[at .. at + need), of which `have` samples are there. The first part
    // of a window longer than the frame is the look-ahead, at frame_start;
    // every later one is a frame, at n_carry.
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

    void begin_signal(signal_input& s, std::int16_t* buf);
    void feed_signal(signal_input& s, std::span<const std::int16_t> samples);
    std::size_t fill(signal_input& s, const std::int16_t* src, std::size_t n) const;
    void fill_zeros(signal_input& s);
    static bool frame_full(const signal_input& s) { return !s.in_look_ahead && s.have == s.need; }
    bool vad_ready() const { return !use_vad_ || vad_flags_.size() > 0; }
    bool mask_ready() const;

    frame_layout layout_;
    bool use_vad_ = false;
    bool use_mask_ = false;
    std::int64_t delay_ = 0;
    signal_input ref_;
    signal_input eval_;
    held_values vad_flags_;
    held_values mask_flags_;  // the first value of each mask frame
    std::int64_t mask_values_fed_ = 0;
    std::int64_t frames_ = 0;  // frames taken
};

}  // namespace bandlvl
