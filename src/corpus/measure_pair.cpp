// Reading a pair's files frame by frame into the analyzer.
#include "corpus/measure_pair.h"

#include <array>
#include <filesystem>

#include "app/input_file.h"
#include "dsp/limits.h"

namespace bandlvl {

namespace {

constexpr float supported_rates[] = {8000.0f, 16000.0f, 32000.0f, 48000.0f};

bool supported_rate(float Fs)
{
    for (float rate : supported_rates)
        if (Fs == rate) return true;
    return false;
}

// Opens one input of a pair; an empty text when it is open.
std::string open_input(input_file& file, const std::string& path, const char* what, bool sound)
{
    if (file.open(path, sound)) return {};
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::string("no ") + what + " file " + path;
    if (!file.sound_error().empty())
        return std::string("the ") + what + " file " + path + " cannot be decoded: " + file.sound_error();
    return std::string("cannot open the ") + what + " file " + path;
}

std::string describe_channels(int channels)
{
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// The rate of the pair: the given one, which sound files must match, or their
// headers' common rate. An empty text when the files fit.
std::string choose_rate(const input_file& reference, const input_file& processed,
                        const corpus_settings& settings, float& Fs)
{
    for (const input_file* file : {&reference, &processed}) {
        if (!file->is_sound()) {
            if (!settings.rate_given)
                return file->name() + " has no header: give the rate with -r";
            continue;
        }
        if (settings.rate_given) {
            if (file->channels() != 1 || double(file->sample_rate()) != double(settings.analysis.Fs))
                return file->name() + " holds " + describe_channels(file->channels()) + " at " +
                       std::to_string(file->sample_rate()) + " Hz, not 1 channel at " +
                       std::to_string(int(settings.analysis.Fs)) + " Hz";
        } else if (file->channels() != 1) {
            return file->name() + " holds " + describe_channels(file->channels()) + ", not 1";
        } else if (!supported_rate(float(file->sample_rate()))) {
            return file->name() + " is at " + std::to_string(file->sample_rate()) +
                   " Hz: the rate must be 8000, 16000, 32000 or 48000 Hz";
        }
    }
    if (settings.rate_given) {
        Fs = settings.analysis.Fs;
        return {};
    }
    if (reference.sample_rate() != processed.sample_rate())
        return reference.name() + " is at " + std::to_string(reference.sample_rate()) + " Hz but " +
               processed.name() + " at " + std::to_string(processed.sample_rate()) + " Hz";
    Fs = float(reference.sample_rate());
    return {};
}

// The analyzer's message as one line: the command line's text, whose lines
// are joined and whose final line feed is dropped.
std::string one_line(const analysis_error& error)
{
    std::string text;
    bool blank = false;
    for (char c : error_message(error)) {
        if (c == '\n' || c == ' ' || c == '\t') {
            blank = !text.empty();
            continue;
        }
        if (blank) text += ' ';
        blank = false;
        text += c;
    }
    return text;
}

pair_outcome failed(std::string error)
{
    pair_outcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

struct pair_files {
    input_file reference, processed, vad, mask;
};

struct frame_buffers {
    std::array<std::int16_t, max_samples> reference{}, processed{}, mask{};
};

}  // namespace

pair_outcome measure_pair(const corpus_pair& pair, const corpus_settings& settings, analyzer& a)
{
    if (!pair.error.empty()) return failed(pair.error);
    pair_files files;
    std::string error = open_input(files.reference, pair.reference, "reference", true);
    if (error.empty()) error = open_input(files.processed, pair.processed, "processed", true);
    if (error.empty() && !pair.vad.empty()) error = open_input(files.vad, pair.vad, "VAD", false);
    if (error.empty() && !pair.mask.empty()) error = open_input(files.mask, pair.mask, "mask", false);
    analysis_settings analysis = settings.analysis;
    if (error.empty()) error = choose_rate(files.reference, files.processed, settings, analysis.Fs);
    if (!error.empty()) return failed(error);

    analysis.use_vad = files.vad.is_open();
    analysis.use_mask = files.mask.is_open();
    if (const analysis_error started = a.start(analysis); !started.ok()) return failed(one_line(started));
    const std::int16_t l_frame = a.setup().l_frame;
    const std::size_t frame = std::size_t(l_frame);

    // The command line's order of reads: the look-ahead of the reference, then
    // of the processed signal; per frame the processed frame, the reference
    // frame, the VAD flag and the mask values. A signal that cannot deliver a
    // whole frame ends the run; the analyzer tells what else was missing.
    thread_local frame_buffers buffers;
    const auto read_error = [&](const input_file& file, const char* what) {
        return failed(std::string("cannot read the ") + what + " file " + file.name());
    };
    const int look_ahead = a.setup().look_ahead;
    read_status status = read_status::ok;
    if (look_ahead > 0) {
        status = files.reference.read_values(buffers.reference.data(), look_ahead);
        if (status == read_status::error) return read_error(files.reference, "reference");
        if (status == read_status::ok) {
            a.feed_reference({buffers.reference.data(), std::size_t(look_ahead)});
            status = files.processed.read_values(buffers.processed.data(), look_ahead);
            if (status == read_status::error) return read_error(files.processed, "processed");
            if (status == read_status::ok)
                a.feed_evaluated({buffers.processed.data(), std::size_t(look_ahead)});
        }
    }
    while (status == read_status::ok) {
        status = files.processed.read_values(buffers.processed.data(), l_frame);
        if (status == read_status::error) return read_error(files.processed, "processed");
        if (status != read_status::ok) break;
        status = files.reference.read_values(buffers.reference.data(), l_frame);
        if (status == read_status::error) return read_error(files.reference, "reference");
        if (status != read_status::ok) break;
        a.feed({buffers.reference.data(), frame}, {buffers.processed.data(), frame});
        if (analysis.use_vad) {
            std::int16_t flag = 0;
            status = files.vad.read_values(&flag, 1);
            if (status == read_status::error) return read_error(files.vad, "VAD");
            if (status != read_status::ok) break;
            a.feed_vad({&flag, 1});
        }
        if (analysis.use_mask) {
            status = files.mask.read_values(buffers.mask.data(), l_frame);
            if (status == read_status::error) return read_error(files.mask, "mask");
            if (status != read_status::ok) break;
            a.feed_mask({buffers.mask.data(), frame});
        }
    }

    pair_outcome outcome;
    if (const analysis_error finished = a.finish(outcome.result); !finished.ok())
        return failed(one_line(finished));
    outcome.audio_seconds =
        double(outcome.result.frames_read) * double(l_frame) / double(analysis.Fs);
    if (outcome.result.frames_measured == 0)
        return failed("no frame measured (" + std::to_string(outcome.result.frames_read) +
                      " frames read)");
    outcome.ok = true;
    return outcome;
}

}  // namespace bandlvl
