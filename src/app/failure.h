// How a run ended, and what its message needs.
#pragma once

#include <string>

namespace bandlvl {

enum class failure {
    none,
    usage,                   // the usage text
    bad_sampling_frequency,  // a rate other than the four, then the usage text
    invalid_set,             // -k outside 0..3; detail: the argument
    open_reference,          // detail: the file name, for every open_ and read_ kind
    open_evaluated,
    open_results,
    open_mask,
    open_vad,
    band_order,              // edges out of order; edge_prev, edge_next
    no_bands,
    missing_reference,       // the signal files end within the look-ahead
    missing_evaluated,
    missing_vad,             // no VAD flag, or not a whole mask frame, for a frame
    missing_mask,
    read_reference,
    read_evaluated,
    read_vad,
    read_mask,
    write_results,
    sound_reference,         // detail: the file name and what is wrong with it
    sound_evaluated,
    open_json,
    open_frames,
    write_json,
    write_frames,
    bad_setting,             // detail: the setting, its value and its range
    delay_too_long,          // detail: the delay, the signal it is longer than, the file
    bad_align_range,         // detail: the --align value as given
    delay_untrusted,         // detail: the pair and what the estimate found
};

struct outcome {
    failure kind = failure::none;
    std::string detail;
    float edge_prev = 0.0f;
    float edge_next = 0.0f;

    bool ok() const { return kind == failure::none; }
};

}  // namespace bandlvl
