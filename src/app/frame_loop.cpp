// The reader of a run: files into the analyzer, frame by frame.
#include "app/frame_loop.h"

#include <algorithm>
#include <memory>

#include "dsp/limits.h"
#include "report/text_format.h"

namespace bandlvl {

namespace {

// Feeds a pair of signal files, with optional VAD flags and mask, to an analyzer and reports how
// the reading ended. pump_files runs pump, which feeds the look-ahead first and then one frame per
// turn, and afterwards flushes the analyzer. The other functions prepare or explain a run:
// settings_of maps its options, while open_failure and check_sound_format word the refusal of an
// input file.
outcome read_failure(read_status status, failure short_kind, failure error_kind, const input_file& file)
{
    return {status == read_status::error ? error_kind : short_kind, file.name()};
}

// " Frame:%6ld\r" without printf, as it is written for every frame.
void print_progress(console& out, long frame_index)
{
    // Filled from the end backwards, because the digits come out lowest first. The padding stops
    // at 7 characters including the carriage return, so the number gets six columns: frame 42 is
    // written with four spaces before it.
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    *--p = '\r';
    long long value = frame_index;
    const bool negative = value < 0;
    if (negative) value = -value;
    do {
        *--p = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) *--p = '-';
    while (end - p < 7) *--p = ' ';
    const char prefix[] = " Frame:";
    p -= sizeof prefix - 1;
    std::copy(prefix, prefix + sizeof prefix - 1, p);
    out.info(std::string_view(p, static_cast<std::size_t>(end - p)));
}

}  // namespace

// An open VAD or mask file is what turns its use on, so the files must be opened before this is
// called. threads, delay and extended_rates are not taken from config.
analysis_settings settings_of(const run_config& config)
{
    analysis_settings settings;
    settings.Fs = config.Fs;
    settings.l_frame = config.l_frame;
    settings.l_fft = config.l_fft;
    settings.band_set = config.band_set_index;
    settings.start_band = config.start_band;
    settings.stop_band = config.stop_band;
    settings.use_vad = config.VAD_file.is_open();
    settings.use_mask = config.mask_file.is_open();
    return settings;
}

namespace {

outcome pump(const pair_files& files, analyzer& a, console* progress)
{
    const std::int16_t l_frame = a.setup().l_frame;
    const std::int16_t look_ahead = a.setup().look_ahead;
    // One frame of each signal and of the mask, off the stack.
    const auto pcm = std::make_unique<std::int16_t[]>(3 * std::size_t(max_samples));
    std::int16_t* const ref_pcm = pcm.get();
    // The three parts lie max_samples apart, so neither l_frame nor look_ahead may exceed that.
    std::int16_t* const eval_pcm = ref_pcm + max_samples;
    std::int16_t* const mask_pcm = eval_pcm + max_samples;
    const auto frame = [l_frame](const std::int16_t* p) { return std::span(p, std::size_t(l_frame)); };

    if (look_ahead > 0) {
        const auto ahead = [look_ahead](const std::int16_t* p) { return std::span(p, std::size_t(look_ahead)); };
        read_status status = files.reference.read_values(ref_pcm, look_ahead);
        if (status != read_status::ok)
            return read_failure(status, failure::missing_reference, failure::read_reference, files.reference);
        a.feed_reference(ahead(ref_pcm));
        status = files.evaluated.read_values(eval_pcm, look_ahead);
        if (status != read_status::ok)
            return read_failure(status, failure::missing_evaluated, failure::read_evaluated, files.evaluated);
        a.feed_evaluated(ahead(eval_pcm));
    }

    // Only whole frames count: with a look-ahead of 40 and l_frame 160, 1000 samples give (1000 -
    // 40) / 160 = 6 frames, and a remainder is not fed.
    for (long frame_index = 0;; ++frame_index) {
        // A signal that cannot deliver a whole frame ends the run normally.
        read_status status = files.evaluated.read_values(eval_pcm, l_frame);
        if (status == read_status::error) return {failure::read_evaluated, files.evaluated.name()};
        if (status == read_status::short_read) break;
        status = files.reference.read_values(ref_pcm, l_frame);
        if (status == read_status::error) return {failure::read_reference, files.reference.name()};
        // The evaluated frame just read is dropped unfed here, so both signals are fed the same
        // number of frames.
        if (status == read_status::short_read) break;

        if (progress) print_progress(*progress, frame_index);
        a.feed_evaluated(frame(eval_pcm));
        a.feed_reference(frame(ref_pcm));

        if (files.vad) {
            std::int16_t vad_flag = 0;
            status = files.vad->read_values(&vad_flag, 1);
            // Both signals of this frame are already fed, so a missing flag is a failure and not a
            // normal end.
            if (status != read_status::ok)
                return read_failure(status, failure::missing_vad, failure::read_vad, *files.vad);
            a.feed_vad(std::span(&vad_flag, 1));
        }
        if (files.mask) {
            status = files.mask->read_values(mask_pcm, l_frame);
            if (status != read_status::ok)
                return read_failure(status, failure::missing_mask, failure::read_mask, *files.mask);
            a.feed_mask(frame(mask_pcm));
        }
    }
    return {};
}

}  // namespace

outcome pump_files(const pair_files& files, analyzer& a, console* progress)
{
    const outcome result = pump(files, a, progress);
    // Every frame fed is measured and given to the frame sink, also when a
    // read ends the run early, as a one-thread run would have done.
    a.flush();
    return result;
}

// input_file::open fills sound_error only when the decoder cannot take a file, so an empty one
// stands for an ordinary open failure.
outcome open_failure(const input_file& file, failure open_kind, failure sound_kind)
{
    if (file.sound_error().empty()) return {open_kind, file.name()};
    return {sound_kind, file.name() + not_readable_sound + file.sound_error() + ")"};
}

// Raw samples state no rate or channel count and pass unchecked. Rates are compared as doubles,
// which hold both the int and the float exactly.
outcome check_sound_format(const input_file& file, float Fs, failure kind)
{
    if (!file.is_sound() || (file.channels() == 1 && double(file.sample_rate()) == double(Fs))) return {};
    std::string detail;
    append_format(detail, "%s holds %d channel%s at %d Hz, not 1 channel at %.0f Hz", file.name().c_str(),
                  file.channels(), file.channels() == 1 ? "" : "s", file.sample_rate(), double(Fs));
    return {kind, detail};
}

}  // namespace bandlvl
