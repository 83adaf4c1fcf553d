// An analyzer fed in pieces of a given size, with every frame record it gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "bandlvl/analysis.h"

namespace bandlvl_test {

// The result and every frame record of one way of feeding.
struct fed_run {
    bandlvl::analysis_error error;
    bandlvl::analysis_result result;
    std::vector<bandlvl::frame_values> frames;
};

// Feeds in rounds of piece samples of both signals, the flags and mask values
// of the same stretch first; evaluated_first, when given, before everything.
inline fed_run feed_in_pieces(const bandlvl::analysis_settings& s, std::span<const std::int16_t> reference,
                              std::span<const std::int16_t> evaluated, std::span<const std::int16_t> vad,
                              std::span<const std::int16_t> mask, std::size_t piece,
                              std::span<const std::int16_t> evaluated_first = {})
{
    fed_run run;
    bandlvl::analyzer a;
    run.error = a.start(s);
    if (!run.error.ok()) return run;
    a.set_frame_sink([&run](const bandlvl::frame_values& f) { run.frames.push_back(f); });
    a.feed({}, evaluated_first);
    const std::size_t l_frame = std::size_t(a.setup().l_frame);
    const auto part = [](std::span<const std::int16_t> v, std::size_t at, std::size_t n) {
        return at >= v.size() ? std::span<const std::int16_t>() : v.subspan(at, std::min(n, v.size() - at));
    };
    std::size_t flags_fed = 0;
    for (std::size_t at = 0; at < std::max(reference.size(), evaluated.size()); at += piece) {
        const std::size_t flags_due = (at + piece) / l_frame + 1;
        if (s.use_vad && flags_due > flags_fed) {
            a.feed_vad(part(vad, flags_fed, flags_due - flags_fed));
            flags_fed = flags_due;
        }
        if (s.use_mask) a.feed_mask(part(mask, at, piece));
        a.feed(part(reference, at, piece), part(evaluated, at, piece));
    }
    run.error = a.finish(run.result);
    return run;
}

}  // namespace bandlvl_test
