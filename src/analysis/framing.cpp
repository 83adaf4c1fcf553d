// Framing: samples into the windows of whole frames.
#include "analysis/framing.h"

#include <algorithm>
#include <array>
#include <string>

#include "dsp/limits.h"

namespace bandlvl {

namespace {

constexpr std::size_t held_samples_reserved = 2 * max_samples;
constexpr std::size_t held_flags_reserved = max_samples;
// A delay makes a caller that feeds both signals in pieces of equal length
// hold |delay| samples of the signal that runs ahead: room for that many, up
// to this (5 s at 48000 Hz, the longest delay the estimate searches at the
// highest rate, fits), is reserved by begin.
constexpr std::int64_t held_delay_reserved = std::int64_t(1) << 18;

// The zero samples that a negative delay puts before the evaluated signal.
constexpr std::array<std::int16_t, max_samples> zero_samples{};

}  // namespace

void held_values::append(const std::int16_t* src, std::size_t n)
{
    if (n == 0) return;
    // Reuses the room of the values already taken before growing.
    if (at > 0 && values.size() + n > values.capacity()) {
        values.erase(values.begin(), values.begin() + std::ptrdiff_t(at));
        at = 0;
    }
    values.insert(values.end(), src, src + n);
}

framing::framing()
{
    for (held_values* h : {&ref_.held, &eval_.held}) h->values.reserve(held_samples_reserved);
    for (held_values* h : {&vad_flags_, &mask_flags_}) h->values.reserve(held_flags_reserved);
}

void framing::begin(const frame_layout& layout, bool use_vad, bool use_mask, std::int64_t delay,
                    frame_windows first)
{
    layout_ = layout;
    use_vad_ = use_vad;
    use_mask_ = use_mask;
    delay_ = delay;
    begin_signal(ref_, first.ref);
    begin_signal(eval_, first.eval);
    if (delay != 0) {
        held_values& ahead = delay > 0 ? ref_.held : eval_.held;
        const std::int64_t lead = std::min(delay > 0 ? delay : -delay, held_delay_reserved);
        ahead.values.reserve(held_samples_reserved + std::size_t(lead));
    }
    eval_.skip = delay > 0 ? delay : 0;
    eval_.zeros = delay < 0 ? -delay : 0;
    fill_zeros(eval_);
    vad_flags_.clear();
    mask_flags_.clear();
    mask_values_fed_ = 0;
    frames_ = 0;
}

void framing::begin_signal(signal_input& s, std::int16_t* buf)
{
    s.buf = buf;
    s.have = 0;
    s.in_look_ahead = layout_.n_carry > 0;
    s.at = s.in_look_ahead ? layout_.frame_start : layout_.n_carry;
    s.need = s.in_look_ahead ? layout_.look_ahead : layout_.l_frame;
    s.held.clear();
    s.zeros = 0;
    s.skip = 0;
    s.fed = 0;
}

// Copies samples from src into the window until the frame's part is full;
// returns how many were taken.
std::size_t framing::fill(signal_input& s, const std::int16_t* src, std::size_t n) const
{
    std::size_t taken = 0;
    while (taken < n && s.have < s.need) {
        const std::size_t k = std::min(n - taken, std::size_t(s.need - s.have));
        std::copy_n(src + taken, k, s.buf + s.at + s.have);
        s.have += int(k);
        taken += k;
        if (s.in_look_ahead && s.have == s.need) {
            s.in_look_ahead = false;
            s.at = layout_.n_carry;
            s.need = layout_.l_frame;
            s.have = 0;
        }
    }
    return taken;
}

// Converts the zeros still due into the window, as far as it takes them.
void framing::fill_zeros(signal_input& s)
{
    while (s.zeros > 0) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(s.zeros, max_samples));
        const std::size_t taken = fill(s, zero_samples.data(), n);
        s.zeros -= std::int64_t(taken);
        if (taken < n) break;
    }
}

void framing::feed_signal(signal_input& s, std::span<const std::int16_t> samples)
{
    s.fed += std::int64_t(samples.size());
    const std::size_t dropped = std::size_t(std::min<std::int64_t>(s.skip, std::int64_t(samples.size())));
    s.skip -= std::int64_t(dropped);
    samples = samples.subspan(dropped);
    std::size_t taken = 0;
    if (s.zeros == 0 && s.held.size() == 0) taken = fill(s, samples.data(), samples.size());
    s.held.append(samples.data() + taken, samples.size() - taken);
}

void framing::feed_vad(std::span<const std::int16_t> flags)
{
    if (use_vad_) vad_flags_.append(flags.data(), flags.size());
}

void framing::feed_mask(std::span<const std::int16_t> values)
{
    if (!use_mask_) return;
    const std::int64_t l_frame = layout_.l_frame;
    // Only the first value of each frame decides; the rest are counted.
    const std::int64_t n = std::int64_t(values.size());
    for (std::int64_t j = (l_frame - mask_values_fed_ % l_frame) % l_frame; j < n; j += l_frame)
        mask_flags_.append(&values[std::size_t(j)], 1);
    mask_values_fed_ += n;
}

std::int64_t framing::evaluated_behind() const
{
    // The evaluated sample fed as number n stands at n - delay in the
    // reference's time.
    return ref_.fed - (eval_.fed - delay_);
}

bool framing::mask_ready() const
{
    return !use_mask_ || mask_values_fed_ >= (frames_ + 1) * std::int64_t(layout_.l_frame);
}

bool framing::frame_ready() const
{
    return frame_full(ref_) && frame_full(eval_) && vad_ready() && mask_ready();
}

frame_values framing::take_frame()
{
    frame_values record;
    record.frame_index = frames_++;
    record.vad_flag = use_vad_ ? vad_flags_.pop() : std::int16_t(1);
    record.mask_flag = use_mask_ ? mask_flags_.pop() : std::int16_t(1);
    record.measured = record.mask_flag == 1;
    return record;
}

void framing::move_on(frame_windows next)
{
    const std::size_t l_frame = std::size_t(layout_.l_frame);
    const std::size_t n_carry = std::size_t(layout_.n_carry);
    // The window's reach past this frame starts the next one's.
    std::copy_n(ref_.buf + l_frame, n_carry, next.ref);
    std::copy_n(eval_.buf + l_frame, n_carry, next.eval);
    ref_.buf = next.ref;
    eval_.buf = next.eval;
    for (signal_input* s : {&ref_, &eval_}) {
        s->have = 0;
        fill_zeros(*s);
        if (s->zeros == 0) s->held.take(fill(*s, s->held.data(), s->held.size()));
    }
}

analysis_error framing::end_error() const
{
    // A delay that leaves no evaluated sample in any frame: all of them
    // dropped, or every frame read within the zeros put first.
    if (delay_ > 0 && eval_.fed <= delay_)
        return {analysis_status::delay_too_long, "delay",
                "the delay of " + std::to_string(delay_) + " samples skips the whole evaluated signal (" +
                    std::to_string(eval_.fed) + " samples)"};
    const std::int64_t read = frames_ * layout_.l_frame;
    if (delay_ < 0 && read <= -delay_)
        return {analysis_status::delay_too_long, "delay",
                "the delay of " + std::to_string(delay_) + " samples puts more zeros before the evaluated signal than the " +
                    std::to_string(frames_) + " frames of the reference hold (" + std::to_string(read) + " samples)"};
    if (ref_.in_look_ahead) return {analysis_status::missing_reference, {}, {}};
    if (eval_.in_look_ahead) return {analysis_status::missing_evaluated, {}, {}};
    // A frame that both signals delivered waits only for its flag or mask.
    if (frame_full(ref_) && frame_full(eval_))
        return {vad_ready() ? analysis_status::missing_mask : analysis_status::missing_vad, {}, {}};
    return {};
}

}  // namespace bandlvl
