// Reading a pair's files into the analyzer with the command line's reader.
#include "corpus/measure_pair.h"

#include "app/frame_loop.h"
#include "app/input_file.h"
#include "app/messages.h"
#include "dsp/rates.h"

namespace bandlvl {

namespace {

// The command line's message as one line: its lines joined, its final line
// feed dropped.
std::string one_line(const std::string& message)
{
    std::string text;
    bool blank = false;
    for (char c : message) {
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

std::string message_of(const outcome& result) { return one_line(failure_message(result)); }

std::string describe_channels(int channels)
{
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// Without a rate on the command line, the pair's rate is its sound files'
// common rate. An empty text when the files give one that can be measured.
std::string rate_from_headers(const input_file& reference, const input_file& processed, bool extended_rates,
                              float& Fs)
{
    for (const input_file* file : {&reference, &processed}) {
        if (!file->is_sound()) return file->name() + " has no header: give the rate with -r";
        if (file->channels() != 1)
            return file->name() + " holds " + describe_channels(file->channels()) + ", not 1";
        if (!is_supported_rate(float(file->sample_rate()), extended_rates))
            return file->name() + ": " + rate_refusal(float(file->sample_rate()), extended_rates, "--extended-rates");
    }
    if (reference.sample_rate() != processed.sample_rate())
        return reference.name() + " is at " + std::to_string(reference.sample_rate()) + " Hz but " +
               processed.name() + " at " + std::to_string(processed.sample_rate()) + " Hz";
    Fs = float(reference.sample_rate());
    return {};
}

pair_outcome failed(std::string error)
{
    pair_outcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

struct open_files {
    input_file reference, processed, vad, mask;
};

// Opens the pair's files as the command line opens them; an empty text when
// every one is open.
std::string open_pair(const corpus_pair& pair, open_files& files)
{
    if (!files.reference.open(pair.reference, true))
        return message_of(open_failure(files.reference, failure::open_reference, failure::sound_reference));
    if (!files.processed.open(pair.processed, true))
        return message_of(open_failure(files.processed, failure::open_evaluated, failure::sound_evaluated));
    if (!pair.vad.empty() && !files.vad.open(pair.vad)) return message_of({failure::open_vad, pair.vad});
    if (!pair.mask.empty() && !files.mask.open(pair.mask)) return message_of({failure::open_mask, pair.mask});
    return {};
}

}  // namespace

pair_outcome measure_pair(const corpus_pair& pair, const corpus_settings& settings, analyzer& a)
{
    if (!pair.error.empty()) return failed(pair.error);
    open_files files;
    if (std::string error = open_pair(pair, files); !error.empty()) return failed(error);

    analysis_settings analysis = settings.analysis;
    if (settings.rate_given) {
        for (const outcome& format :
             {check_sound_format(files.reference, analysis.Fs, failure::sound_reference),
              check_sound_format(files.processed, analysis.Fs, failure::sound_evaluated)})
            if (!format.ok()) return failed(message_of(format));
    } else if (std::string error =
                   rate_from_headers(files.reference, files.processed, analysis.extended_rates, analysis.Fs);
               !error.empty()) {
        return failed(error);
    }
    analysis.use_vad = files.vad.is_open();
    analysis.use_mask = files.mask.is_open();

    pair_outcome measured;
    leading_samples leading;
    if (settings.align == corpus_settings::alignment::given) analysis.delay = settings.delay;
    if (settings.align == corpus_settings::alignment::estimated) {
        delay_estimate found;
        const outcome read = estimate_file_delay(files.reference, files.processed,
                                                 {analysis.Fs, settings.align_max_ms, delay_default_lead_s},
                                                 leading, found);
        if (!read.ok()) return failed(message_of(read));
        if (!found.ok()) return failed(message_of(untrusted_delay(files.reference, files.processed, found)));
        analysis.delay = found.lag;
        measured.delay_estimated = true;
        measured.delay_peak = found.peak;
    }
    if (const analysis_error started = a.start(analysis); !started.ok())
        return failed(message_of(outcome_of(started)));

    const pair_files reader{files.reference,
                            files.processed,
                            files.vad.is_open() ? &files.vad : nullptr,
                            files.mask.is_open() ? &files.mask : nullptr,
                            leading.reference,
                            leading.evaluated,
                            analysis.delay};
    if (const outcome read = pump_files(reader, a, nullptr); !read.ok()) return failed(message_of(read));
    if (const analysis_error finished = a.finish(measured.result); !finished.ok())
        return failed(message_of(finish_failure(finished, files.reference, files.processed, analysis.delay)));
    measured.audio_seconds =
        double(measured.result.frames_read) * double(measured.result.setup.l_frame) / double(analysis.Fs);
    if (measured.result.frames_measured == 0)
        return failed("no frame measured (" + std::to_string(measured.result.frames_read) + " frames read)");
    measured.ok = true;
    return measured;
}

}  // namespace bandlvl
