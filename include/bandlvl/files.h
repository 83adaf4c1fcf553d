// bandlvl on files: a pair of signal files (and its VAD and mask files) read
// and measured as the command line reads and measures them, with every failure
// as a value of one vocabulary and the command line's text for it.
//
//   bandlvl::file_pair pair{"reference.wav", "processed.wav"};
//   bandlvl::files_result result;
//   const bandlvl::files_error error = bandlvl::measure_files(pair, {}, {}, result);
//   if (!error.ok()) std::cerr << error.message << '\n';
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "bandlvl/analysis.h"
#include "bandlvl/delay.h"

namespace bandlvl {

// Every way a measurement (and the command line around it) can fail. The
// command line's text and exit status of each kind live in one table.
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
    no_rate,                 // detail: why the sound files' headers give no rate to measure at
    output_is_input,         // detail: the output and the input or other output it is
};

// A failure of measure_files.
struct files_error {
    failure kind = failure::none;
    // The command line's text for it as one line: lines joined by a space, no
    // final line feed.
    std::string message;
    // The system's error number of a file that could not be opened or read; 0
    // for the other kinds, and for a sound file the decoder refused.
    int error_number = 0;
    // The file could not be opened, decoded or read (rather than its content,
    // its format or the settings being refused).
    bool unreadable = false;
    bool ok() const { return kind == failure::none; }
};

// The exact text the command line prints for an analysis error (missing data
// and band set failures, some without a final line feed); for bad_setting and
// delay_too_long, its message. Empty for ok.
std::string error_message(const analysis_error& error);

// A value of the range -1..1 as a 16-bit sample, as floating-point sound
// files are read: times 32768, rounded to nearest (ties to even), clipped to
// -32768..32767; not a number gives 0.
std::int16_t normalised_to_pcm(double value);

// The files of one pair. vad and mask: empty when not given.
struct file_pair {
    std::string reference;
    std::string processed;
    std::string vad;
    std::string mask;
};

// How the delay of a run was found.
enum class delay_found {
    none,       // no delay asked for: settings.delay as given (normally 0)
    given,      // settings.delay, as the command line's --delay N
    estimated,  // estimated from the files, as --align [MAX_MS]; settings.delay is not used
};

struct file_options {
    // Both signal files are headerless 16-bit PCM, whatever they begin with or
    // are named (the command line's --raw).
    bool raw = false;
    // false: the rate is the sound files' common rate, which must be one of the
    // four (settings.Fs is not used); true: settings.Fs, which sound files must
    // match.
    bool rate_given = false;
    delay_found delay = delay_found::none;
    // estimated: the search range +-align_max_ms, 0 < align_max_ms <= 5000.
    double align_max_ms = delay_default_max_ms;
    // Called with every frame in frame order, once it is measured.
    std::function<void(const frame_values&)> frame_sink;
    // Called before each frame is fed, with its index from 0.
    std::function<void(std::int64_t frame_index)> progress;
};

// What a measurement noticed that did not stop it. Each kind has a short
// token that never changes (the corpus table's warnings column) and each
// warning its full text, as the command line prints it.
enum class warning_kind {
    length_mismatch,    // the signals' lengths, after the delay, differ by more than one frame
    no_frame_measured,  // the signals end before one whole frame, or the mask selects none
    l_fft_raised,       // the window was lengthened for the lowest band
    float_below_step,   // a floating-point sound file's peak is below one 16-bit step (1/32768)
    float_not_finite,   // a floating-point sound file holds NaN or infinity (read as 0 and +-32767)
    mp3_delay_unknown,  // an MP3 file that tells no encoder delay: its samples may come late
};
inline constexpr int warning_kind_count = 6;

struct file_warning {
    warning_kind kind = warning_kind::length_mismatch;
    std::string message;  // the full text, ending in a line feed
};

// "length_mismatch", "no_frame_measured", "l_fft_raised", "float_below_step",
// "float_not_finite", "mp3_delay_unknown".
const char* warning_token(warning_kind kind);
// The kind whose token is token; false when there is none.
bool warning_kind_of(std::string_view token, warning_kind& kind);

// What the conversion of floating-point samples (normalised_to_pcm) met: a
// value that is not a number or is infinite, and the largest magnitude of the
// others.
struct float_facts {
    bool not_finite = false;
    double peak = 0.0;
    void add(double value)
    {
        const double magnitude = std::fabs(value);
        if (!(magnitude <= std::numeric_limits<double>::max())) {
            not_finite = true;
        } else if (magnitude > peak) {
            peak = magnitude;
        }
    }
};

// A signal as the warnings tell of it: its name in their texts, the samples it
// holds (-1: not known) and, for floating-point samples, what their
// conversion met.
struct signal_facts {
    std::string name;
    std::int64_t samples = -1;
    float_facts floats;
    bool file = true;  // false: the texts do not call it a file
};

// The warnings of a finished measurement of signals that are not files (arrays
// in memory), by the rules and with the texts measure_files uses for files:
// length_mismatch, l_fft_raised, float_not_finite and float_below_step of
// each signal, no_frame_measured (mask: the mask's facts, or null without one).
std::vector<file_warning> measurement_warnings(const signal_facts& reference, const signal_facts& evaluated,
                                               const signal_facts* mask, const analysis_result& result);

struct files_result {
    // settings.Fs is the rate used and settings.delay the delay used.
    analysis_result analysis;
    delay_found delay = delay_found::none;
    double delay_peak = 0.0;  // estimated: the normalised cross-correlation peak
    // The samples each signal file holds, -1 when it does not tell (a pipe).
    std::int64_t samples_reference = -1;
    std::int64_t samples_evaluated = -1;
    // In the order found: the files (MP3 delay), the lengths, the window, the
    // samples read (floating-point files), the frames measured.
    std::vector<file_warning> warnings;
};

// Opens, checks and measures the pair as the command line does: the signal
// files, then the VAD and the mask file; the sound files' channels and rate;
// the delay; the analysis, reading the files in frames (memory stays bounded
// whatever their lengths). settings.use_vad and use_mask follow the pair.
// Never prints. On failure result is left unspecified.
files_error measure_files(const file_pair& pair, const analysis_settings& settings, const file_options& options,
                          files_result& result);
// The same with a, started anew for the pair: a caller that measures pair
// after pair on one thread keeps one analyzer.
files_error measure_files(const file_pair& pair, const analysis_settings& settings, const file_options& options,
                          analyzer& a, files_result& result);

}  // namespace bandlvl
