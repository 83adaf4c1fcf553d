// Start-up: the short options in command-line order, the defaults and the checks.
#include "app/options.h"

#include <string_view>

#include "analysis/settings.h"
#include "files/file_pump.h"
#include "app/long_options.h"
#include "app/messages.h"
#include "app/value_conversions.h"
#include "bandlvl/analysis.h"
#include "base/text_format.h"
#include "dsp/rates.h"

namespace bandlvl {

// scan_long_options and start_up both ask here, so they agree on which arguments are values. A
// letter added to the list also needs a case in start_up's switch; 'm' is absent because it stands
// alone.
bool short_option_takes_value(char letter)
{
    return std::string_view("iotrflsvkbcw").find(letter) != std::string_view::npos;
}

namespace {

// A length option: the 16-bit value, capped at the longest length with a warning.
std::int16_t parse_length(const std::string& text, const char* name, const char* echo, console& out)
{
    // Only the upper end is handled here. Zero passes and is later replaced by the default length,
    // and a negative value passes and is refused by start_up's range checks.
    const std::int16_t value = parse_int16(text);
    if (value > max_length_samples) {
        // A capped length prints the warning in place of the echo line, not in addition to it.
        out.write(length_capped_warning(name));
        return max_length_samples;
    }
    out.info_print(echo, int(value));
    return value;
}

outcome fail(failure kind, std::string detail = {}) { return {kind, std::move(detail)}; }

// A refusal that prints the usage text; why goes to standard error.
outcome refuse(std::string why) { return {failure::usage, std::move(why)}; }

std::string quoted(const std::string& text) { return "'" + escape_controls(text) + "'"; }

// "option -b: start band 25 is outside 0..24"
std::string out_of_range(char letter, const char* what, long value, long low, long high)
{
    std::string why;
    append_format(why, "option -%c: %s %ld is outside %ld..%ld", letter, what, value, low, high);
    return why;
}

}  // namespace

// Works in two stages: the loop stores values and opens files, stopping at the first failure, and
// the checks after it look at the options together, since they may come in any order. Files opened
// before a refusal stay open in config.
outcome start_up(const std::vector<std::string>& argv, console& out, run_config& config)
{
    // Arguments already stored by the caller are kept, because argv here lacks the long options.
    if (config.args.empty()) config.args = argv;
    out.info(banner_text);
    if (argv.size() < 5) {
        std::string why;
        // The count leaves out the program name: "bandlvl -i a" has three elements and reports 2.
        // The test for an empty vector keeps the unsigned subtraction from wrapping.
        append_format(why, "too few arguments (%zu); -i, -o, -t and -r with their values are needed",
                      argv.empty() ? std::size_t(0) : argv.size() - 1);
        return refuse(why);
    }

    // Tells a missing -r from a given but unusable rate, which the value in config.Fs alone does
    // not show.
    bool rate_given = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg.empty() || arg[0] != '-')
            return refuse("unexpected argument " + quoted(arg) + " where an option was expected");
        if (arg.size() < 2) return refuse("a lone - where an option was expected");
        // Only this character selects the option and the rest of the argument is ignored, so
        // "-input" acts as "-i".
        const char letter = arg[1];
        if (letter == 'm') {
            config.compact_output = 1;
            continue;
        }
        if (!short_option_takes_value(letter))
            return refuse(letter == '-' ? unknown_long_option(arg) : "unknown option " + escape_controls(arg));
        if (i + 1 >= argv.size()) return refuse("option " + escape_controls(arg) + " needs a value");
        // Taken whatever it looks like, so a negative number such as the -1 in "-b -1" reaches the
        // parser and then the range check instead of being read as an option.
        const std::string& value = argv[++i];
        const auto needs_name = [&arg] {
            return refuse("option " + escape_controls(arg) + " needs a file name, not an empty value");
        };

        switch (letter) {
        case 'i':
            if (value.empty()) return needs_name();
            // The second argument allows sound files, so --raw has to be negated here. The two
            // failure kinds passed below let open_failure tell a file that did not open from one
            // that the decoder refused.
            if (!config.original_file.open(value, !config.raw_signals))
                return open_failure(config.original_file, failure::open_reference, failure::sound_reference);
            out.info_print("\nReference file:  %s\n", value.c_str());
            break;
        case 'o':
            if (value.empty()) return needs_name();
            if (!config.processed_file.open(value, !config.raw_signals))
                return open_failure(config.processed_file, failure::open_evaluated, failure::sound_evaluated);
            out.info_print("Evaluated file:  %s\n", value.c_str());
            break;
        case 't':
            if (value.empty()) return needs_name();
            if (!config.results_file.open(value)) {
                outcome failed = fail(failure::open_results, value);
                // Keeps the reason given by the file itself; refusal_diagnostic prints it when the
                // kind of failure has no text of its own.
                failed.why = config.results_file.refusal();
                return failed;
            }
            out.info_print("Results text file: %s\n", value.c_str());
            break;
        case 'r':
            config.Fs = parse_single(value);
            rate_given = true;
            out.info_print("Sampling frequency = %5.2f Hz\n\n", double(config.Fs));
            break;
        case 'f':
            config.l_frame = parse_length(value, "l_frame", "Frame = %d samples\n", out);
            break;
        case 'l':
            config.l_fft = parse_length(value, "l_fft", "FFT length = %d samples\n\n", out);
            break;
        case 's':
            if (!config.mask_file.open(value)) return fail(failure::open_mask, value);
            out.info_print("Mask file:  %s\n\n", value.c_str());
            break;
        case 'v':
            if (value.empty()) return needs_name();
            if (!config.VAD_file.open(value)) return fail(failure::open_vad, value);
            out.info_print("VAD File:  %s\n\n", value.c_str());
            break;
        case 'k':
            // Checked at once, unlike the bands, while the value is still at hand as typed: the
            // failure's detail carries that text into the diagnostic.
            config.band_set_index = parse_int32(value);
            if (config.band_set_index < 0 || config.band_set_index > max_band_set)
                return fail(failure::invalid_set, value);
            break;
        case 'b':
            config.start_band = parse_int16(value);
            break;
        case 'c':
            config.stop_band = parse_int16(value);
            break;
        case 'w':
            config.worst_case_len = parse_int32(value);
            // An outlying value is pulled to the nearer limit with a warning and the run goes on,
            // where a band out of range would end it.
            if (config.worst_case_len > max_worst_case_len) {
                config.worst_case_len = max_worst_case_len;
                out.write(worst_case_warning(true));
            } else if (config.worst_case_len < min_worst_case_len) {
                config.worst_case_len = min_worst_case_len;
                out.write(worst_case_warning(false));
            }
            break;
        }
    }

    // Has to wait for the loop, because -r may follow -f, and has to precede the next line, which
    // copies the frame length. A length given as 0 counts as not given. With -f 256 and no -l,
    // both become 256.
    if (config.l_frame == 0) config.l_frame = default_frame_length(config.Fs);
    if (config.l_fft == 0) config.l_fft = config.l_frame;
    std::string missing;
    const auto note_missing = [&missing](bool absent, const char* option) {
        if (absent) missing += (missing.empty() ? "" : ", ") + std::string(option);
    };
    note_missing(!config.original_file.is_open(), "-i (reference file)");
    note_missing(!config.processed_file.is_open(), "-o (evaluated file)");
    note_missing(!config.results_file.is_open(), "-t (results text file)");
    // A missing -r is listed only alongside a missing file. When it is the only one absent, the
    // rate check further down reports it.
    if (!missing.empty()) {
        note_missing(!rate_given, "-r (sampling frequency)");
        // Entries are joined with commas and contain none themselves, so a comma means at least
        // two and selects the plural "options".
        return refuse("missing mandatory option" + std::string(missing.find(',') == std::string::npos ? " " : "s ") + missing);
    }
    // A negative rate ends as a usage failure, while any other unsupported rate gets its own
    // failure kind below. This test must come first, or is_supported_rate would decide both.
    if (config.Fs < 0.0f) {
        if (!rate_given) return refuse("missing mandatory option -r (sampling frequency)");
        return refuse(rate_refusal(config.Fs, config.extended_rates, "--extended-rates"));
    }
    if (!is_supported_rate(config.Fs, config.extended_rates))
        return {failure::bad_sampling_frequency, rate_refusal(config.Fs, config.extended_rates, "--extended-rates")};
    // The frame reads and the band lookups are defined only inside these ranges.
    // (Above the longest they were capped as they were read.)
    if (config.l_frame < 1) return refuse(out_of_range('f', "frame length", config.l_frame, 1, max_length_samples));
    if (config.l_fft < 1) return refuse(out_of_range('l', "window length", config.l_fft, 1, max_length_samples));
    if (config.start_band < 0 || config.start_band > max_band)
        return refuse(out_of_range('b', "start band", config.start_band, 0, max_band));
    if (config.stop_band < 0 || config.stop_band > max_band)
        return refuse(out_of_range('c', "stop band", config.stop_band, 0, max_band));
    return {};
}

// Returns one complete line with the program's prefix, or an empty string when there is nothing to
// add. Text that came from the command line is escaped, either here or when start_up composed the
// detail.
std::string refusal_diagnostic(const outcome& result)
{
    std::string why;
    if (result.kind == failure::invalid_set) {
        why = "option -k: band set " + escape_controls(result.detail) + " is outside 0.." + std::to_string(max_band_set);
    } else if (result.kind == failure::usage || result.kind == failure::bad_sampling_frequency) {
        why = result.detail;
    } else if (result.kind == failure::missing_vad) {
        why = escape_controls(failure_detail(result));
    } else if (result.kind == failure::sound_reference || result.kind == failure::sound_evaluated) {
        // Searches from the end because the file name comes first in the detail and might contain
        // the same words. If the phrase is absent, why stays empty and the fallback below applies.
        const std::size_t at = result.detail.rfind(not_readable_sound);
        if (at != std::string::npos)
            why = escape_controls(result.detail.substr(0, at)) +
                  " begins like a sound file or has the name of one; --raw reads -i and -o as headerless PCM";
    }
    // The fallback for every kind that has set no text so far, such as a results file that did not
    // open.
    if (why.empty()) why = result.why;
    return why.empty() ? why : "bandlvl: " + why + "\n";
}

}  // namespace bandlvl
