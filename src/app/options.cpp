// Option parsing and the start-up checks.
#include "app/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "analysis/settings.h"
#include "app/frame_loop.h"
#include "app/messages.h"
#include "dsp/limits.h"
#include "dsp/rates.h"
#include "report/text_format.h"

namespace bandlvl {

std::int32_t parse_int32(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

float parse_single(const std::string& text)
{
    const double value = std::strtod(text.c_str(), nullptr);
    // Beyond the largest single (and at or past half an ulp above it) the
    // nearest single is the infinity; the explicit test keeps the conversion
    // defined.
    if (std::isfinite(value) && std::fabs(value) >= 0x1.ffffffp127)
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

namespace {

std::int16_t parse_int16(const std::string& text)
{
    return static_cast<std::int16_t>(parse_int32(text));
}

// A length option: the 16-bit value, capped at the buffer capacity with a warning.
std::int16_t parse_length(const std::string& text, const char* name, const char* echo, console& out)
{
    const std::int16_t value = parse_int16(text);
    if (value > max_samples) {
        out.write(length_capped_warning(name));
        return max_samples;
    }
    out.info_print(echo, int(value));
    return value;
}

outcome fail(failure kind, std::string detail = {}) { return {kind, std::move(detail)}; }

// A refusal that prints the usage text; why goes to standard error.
outcome refuse(std::string why) { return {failure::usage, std::move(why)}; }

std::string quoted(const std::string& text) { return "'" + one_line(text) + "'"; }

// The edit distance of two short texts (insertions, deletions, substitutions).
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

constexpr std::string_view long_option_names[] = {"--help",   "--version", "--quiet",  "--raw",
                                                   "--json",   "--frames",  "--threads", "--extended-rates"};

// "unknown option --jsn; did you mean --json?"
std::string unknown_long_option(const std::string& arg)
{
    std::string why = "unknown option " + one_line(arg);
    for (std::string_view name : long_option_names) {
        if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=')
            return why + "; give the value as the next argument: " + std::string(name) + " " +
                   one_line(arg.substr(name.size() + 1));
    }
    std::string_view nearest;
    std::size_t best = 3;  // a near miss: at most two edits away
    for (std::string_view name : long_option_names) {
        const std::size_t d = edit_distance(arg, name);
        if (d < best) {
            best = d;
            nearest = name;
        }
    }
    if (!nearest.empty()) why += "; did you mean " + std::string(nearest) + "?";
    return why;
}

std::string out_of_range(char letter, const char* what, long value, const char* range)
{
    std::string why;
    append_format(why, "option -%c: %s %ld is outside %s", letter, what, value, range);
    return why;
}

// The letters of the short options that take the next argument as their value.
bool takes_value(char letter)
{
    return std::string_view("iotrflsvkbcw").find(letter) != std::string_view::npos;
}

// The value of --threads: decimal digits only, 0 .. max_threads.
bool parse_threads(const std::string& text, int& threads)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const int value = std::stoi(text);
    if (value > max_threads) return false;
    threads = value;
    return true;
}

}  // namespace

namespace {

// A whole decimal integer: an optional sign and digits, nothing else.
bool parse_whole_number(const std::string& text, std::int64_t& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno == ERANGE) return false;
    value = parsed;
    return true;
}

// A decimal number (digits, a point, an exponent), as --align's optional value;
// anything else is the next option.
bool parse_decimal(const std::string& text, double& value)
{
    const std::size_t first = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (text.size() <= first || !(std::isdigit(static_cast<unsigned char>(text[first])) || text[first] == '.'))
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

}  // namespace

long_options scan_long_options(const std::vector<std::string>& args)
{
    long_options found;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (i > 0 && arg == "--threads") {
            if (i + 1 >= args.size()) {
                found.malformed = true;
                if (found.refusal.empty()) found.refusal = "--threads needs a number of threads";
            } else if (!parse_threads(args[++i], found.threads)) {
                found.malformed = true;
                if (found.refusal.empty())
                    found.refusal = "--threads takes a whole number from 0 (one per processor) to " +
                                    std::to_string(max_threads) + ", not '" + one_line(args[i]) + "'";
            }
            continue;
        }
        found.echoed.push_back(arg);
        if (i > 0 && arg.rfind("--", 0) == 0) {
            std::string* path = arg == "--json" ? &found.json_path : arg == "--frames" ? &found.frames_path : nullptr;
            if (arg == "--help" || arg == "--version") {
                if (found.wanted == long_options::request::run)
                    found.wanted = arg == "--help" ? long_options::request::help : long_options::request::version;
                continue;
            }
            if (arg == "--quiet" || arg == "--raw" || arg == "--extended-rates") {
                (arg == "--quiet" ? found.quiet : arg == "--raw" ? found.raw : found.extended_rates) = true;
                continue;
            }
            if (arg == "--delay" || arg == "--align") {
                const auto kind = arg == "--delay" ? long_options::alignment::given
                                                   : long_options::alignment::estimated;
                if (found.align != long_options::alignment::none && found.align != kind) {
                    found.malformed = true;
                    if (found.refusal.empty()) found.refusal = "--delay and --align cannot both be given";
                }
                found.align = kind;
                if (kind == long_options::alignment::given) {
                    if (i + 1 < args.size() && parse_whole_number(args[i + 1], found.delay)) {
                        found.echoed.push_back(args[++i]);
                    } else {
                        found.malformed = true;
                        if (found.refusal.empty())
                            found.refusal = i + 1 < args.size()
                                                ? "--delay takes a whole number of samples, not '" + args[i + 1] + "'"
                                                : "--delay needs a number of samples";
                    }
                } else if (i + 1 < args.size() && !args[i + 1].empty() &&
                           parse_decimal(args[i + 1], found.align_max_ms)) {
                    found.align_max_ms_text = args[++i];
                    found.echoed.push_back(found.align_max_ms_text);
                }
                continue;
            }
            if (path) {
                if (i + 1 >= args.size() || args[i + 1].empty()) {
                    found.malformed = true;
                    if (found.refusal.empty()) found.refusal = arg + " needs a file name as the next argument";
                } else {
                    *path = args[++i];
                    found.echoed.push_back(*path);
                }
                continue;
            }
        }
        found.rest.push_back(arg);
        // The value of a short option is never taken for a long option.
        if (i > 0 && arg.size() >= 2 && arg[0] == '-' && takes_value(arg[1]) &&
            i + 1 < args.size()) {
            found.rest.push_back(args[++i]);
            found.echoed.push_back(args[i]);
        }
    }
    if (!found.malformed && found.json_path == "-" && found.frames_path == "-") {
        found.malformed = true;
        found.refusal = "--json - and --frames - cannot both write to standard output";
    }
    return found;
}

outcome start_up(const std::vector<std::string>& argv, console& out, run_config& config)
{
    if (config.args.empty()) config.args = argv;
    out.info(banner_text);
    if (argv.size() < 5) {
        std::string why;
        append_format(why, "too few arguments (%zu); -i, -o, -t and -r with their values are needed",
                      argv.empty() ? std::size_t(0) : argv.size() - 1);
        return refuse(why);
    }

    bool rate_given = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg.empty() || arg[0] != '-')
            return refuse("unexpected argument " + quoted(arg) + " where an option was expected");
        if (arg.size() < 2) return refuse("a lone - where an option was expected");
        const char letter = arg[1];
        if (letter == 'm') {
            config.compact_output = 1;
            continue;
        }
        if (!takes_value(letter))
            return refuse(letter == '-' ? unknown_long_option(arg) : "unknown option " + one_line(arg));
        if (i + 1 >= argv.size()) return refuse("option " + one_line(arg) + " needs a value");
        const std::string& value = argv[++i];
        const auto needs_name = [&arg] {
            return refuse("option " + one_line(arg) + " needs a file name, not an empty value");
        };

        switch (letter) {
        case 'i':
            if (value.empty()) return needs_name();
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
            if (!config.results_file.open(value)) return fail(failure::open_results, value);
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
            config.band_set_index = parse_int32(value);
            if (config.band_set_index < 0 || config.band_set_index > 3)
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
            if (config.worst_case_len > 200) {
                config.worst_case_len = 200;
                out.write(worst_case_warning(true));
            } else if (config.worst_case_len < 20) {
                config.worst_case_len = 20;
                out.write(worst_case_warning(false));
            }
            break;
        }
    }

    if (config.l_frame == 0) config.l_frame = default_frame_length(config.Fs);
    if (config.l_fft == 0) config.l_fft = config.l_frame;
    std::string missing;
    const auto note_missing = [&missing](bool absent, const char* option) {
        if (absent) missing += (missing.empty() ? "" : ", ") + std::string(option);
    };
    note_missing(!config.original_file.is_open(), "-i (reference file)");
    note_missing(!config.processed_file.is_open(), "-o (evaluated file)");
    note_missing(!config.results_file.is_open(), "-t (results text file)");
    if (!missing.empty()) {
        note_missing(!rate_given, "-r (sampling frequency)");
        return refuse("missing mandatory option" + std::string(missing.find(',') == std::string::npos ? " " : "s ") + missing);
    }
    if (config.Fs < 0.0f) {
        if (!rate_given) return refuse("missing mandatory option -r (sampling frequency)");
        return refuse(rate_refusal(config.Fs, config.extended_rates, "--extended-rates"));
    }
    if (!is_supported_rate(config.Fs, config.extended_rates))
        return {failure::bad_sampling_frequency, rate_refusal(config.Fs, config.extended_rates, "--extended-rates")};
    // The frame reads and the band lookups are defined only inside these ranges.
    if (config.l_frame < 1) return refuse(out_of_range('f', "frame length", config.l_frame, "1..4096"));
    if (config.l_fft < 1) return refuse(out_of_range('l', "window length", config.l_fft, "1..4096"));
    if (config.start_band < 0 || config.start_band > 24)
        return refuse(out_of_range('b', "start band", config.start_band, "0..24"));
    if (config.stop_band < 0 || config.stop_band > 24)
        return refuse(out_of_range('c', "stop band", config.stop_band, "0..24"));
    return {};
}

std::string refusal_diagnostic(const outcome& result)
{
    std::string why;
    if (result.kind == failure::invalid_set) {
        why = "option -k: band set " + one_line(result.detail) + " is outside 0..3";
    } else if (result.kind == failure::usage || result.kind == failure::bad_sampling_frequency) {
        why = result.detail;
    } else if (result.kind == failure::sound_reference || result.kind == failure::sound_evaluated) {
        const std::size_t at = result.detail.rfind(not_readable_sound);
        if (at != std::string::npos)
            why = one_line(result.detail.substr(0, at)) +
                  " begins like a sound file or has the name of one; --raw reads -i and -o as headerless PCM";
    }
    return why.empty() ? why : "bandlvl: " + why + "\n";
}

}  // namespace bandlvl
