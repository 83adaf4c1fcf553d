// Measuring a table's pair again with a frame sink.
#include "corpus/pair_frames.h"

#include <cstdlib>

#include "corpus/measure_pair.h"

namespace bandlvl {

namespace {

// Measures a table row's pair again to get the SNR and start time of its measured frames.
// measure_pair_frames rebuilds the settings from the row with the help of setting, puts a sink on
// a new analyzer and calls measure_pair. The sink collects frame indices beside the SNR values,
// and they become seconds once the outcome tells the frame length and rate.
long setting(const compared_row& row, const char* name, long fallback, bool& found)
{
    const auto it = row.settings.find(name);
    if (it == row.settings.end()) return fallback;
    // Set but never cleared, so a flag shared by several calls ends true if at least one name was
    // found.
    found = true;
    return std::strtol(it->second.c_str(), nullptr, 10);
}

}  // namespace

pair_frames measure_pair_frames(const compared_row& row)
{
    pair_frames frames;
    if (row.reference.empty() || row.processed.empty()) {
        frames.error = "the table does not name the pair's files";
        return frames;
    }
    corpus_settings settings;
    settings.rate_given = row.Fs > 0.0;
    analysis_settings& s = settings.analysis;
    if (settings.rate_given) s.Fs = float(row.Fs);
    bool all = false;
    s.l_frame = std::int16_t(setting(row, "l_frame", 0, all));
    s.l_fft = std::int16_t(setting(row, "l_fft", 0, all));
    s.band_set = std::int32_t(setting(row, "band_set", 1, all));
    s.start_band = std::int16_t(setting(row, "start_band", 0, all));
    s.stop_band = std::int16_t(setting(row, "stop_band", 24, all));
    const auto delay = row.settings.find("delay");
    // A recorded delay is applied as given, so it is not estimated again.
    if (delay != row.settings.end() && delay->second != "none") {
        settings.align = corpus_settings::alignment::given;
        settings.delay = row.delay_samples;
    }
    frames.settings = all ? "the table's settings" : "the table's rate, the other settings at their defaults";

    analyzer a;
    std::vector<std::int64_t> indices;
    a.set_frame_sink([&](const frame_values& frame) {
        // Skipped frames leave gaps in the indices, so times come from the index: frame 3 of 480
        // samples at 48000 Hz starts at 0.03 s.
        if (!frame.measured) return;
        indices.push_back(frame.frame_index);
        frames.frame_snr.push_back(frame.frame_snr);
    });
    const corpus_pair pair{row.values.id, row.reference, row.processed, row.vad, row.mask, {}};
    const pair_outcome outcome = measure_pair(pair, settings, a);
    if (!outcome.ok) {
        frames.error = outcome.error;
        // The sink may have added values before the failure.
        frames.frame_snr.clear();
        return frames;
    }
    const double seconds_per_frame = double(outcome.result.setup.l_frame) / double(outcome.result.settings.Fs);
    for (std::int64_t i : indices) frames.start_s.push_back(double(i) * seconds_per_frame);
    frames.ok = true;
    return frames;
}

}  // namespace bandlvl
