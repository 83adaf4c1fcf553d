// Option parsing and the start-up checks.
#include "app/options.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "analysis/settings.h"
#include "app/frame_loop.h"
#include "app/messages.h"
#include "dsp/limits.h"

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
                                    std::to_string(max_threads) + ", not '" + args[i] + "'";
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
            if (arg == "--quiet") {
                found.quiet = true;
                continue;
            }
            if (path) {
                if (i + 1 >= args.size() || args[i + 1].empty()) {
                    found.malformed = true;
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
    return found;
}

outcome start_up(const std::vector<std::string>& argv, console& out, run_config& config)
{
    if (config.args.empty()) config.args = argv;
    out.info(banner_text);
    if (argv.size() < 5) return fail(failure::usage);

    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') return fail(failure::usage);
        const char letter = arg[1];
        if (letter == 'm') {
            config.compact_output = 1;
            continue;
        }
        if (!takes_value(letter)) return fail(failure::usage);
        if (i + 1 >= argv.size()) return fail(failure::usage);
        const std::string& value = argv[++i];

        switch (letter) {
        case 'i':
            if (value.empty()) return fail(failure::usage);
            if (!config.original_file.open(value, true))
                return open_failure(config.original_file, failure::open_reference, failure::sound_reference);
            out.info_print("\nReference file:  %s\n", value.c_str());
            break;
        case 'o':
            if (value.empty()) return fail(failure::usage);
            if (!config.processed_file.open(value, true))
                return open_failure(config.processed_file, failure::open_evaluated, failure::sound_evaluated);
            out.info_print("Evaluated file:  %s\n", value.c_str());
            break;
        case 't':
            if (value.empty()) return fail(failure::usage);
            if (!config.results_file.open(value)) return fail(failure::open_results, value);
            out.info_print("Results text file: %s\n", value.c_str());
            break;
        case 'r':
            config.Fs = parse_single(value);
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
            if (value.empty()) return fail(failure::usage);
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
    if (!config.original_file.is_open() || !config.processed_file.is_open() ||
        !config.results_file.is_open())
        return fail(failure::usage);
    if (config.Fs < 0.0f) return fail(failure::usage);
    if (!is_supported_rate(config.Fs)) return fail(failure::bad_sampling_frequency);
    // The frame reads and the band lookups are defined only inside these ranges.
    if (config.l_frame < 1 || config.l_fft < 1) return fail(failure::usage);
    if (config.start_band < 0 || config.start_band > 24 || config.stop_band < 0 ||
        config.stop_band > 24)
        return fail(failure::usage);
    return {};
}

}  // namespace bandlvl
