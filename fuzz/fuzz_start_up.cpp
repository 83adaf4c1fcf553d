// Fuzz target: the command line and start-up, in-process.
//
// The input is the argument vector after the program name, its arguments
// separated by NUL bytes. It goes through the long-option scan, start_up and the
// band-set step, as a run does before its first frame, and every accepted
// configuration is checked against the ranges that the analysis buffers rely on.
//
// Relative file names resolve in a scratch folder (the target changes into it
// for each input) that holds signal files, an empty file, a folder and sound
// files. A name with a '/' is kept only for a few harmless paths: /dev/null,
// /proc/self/mem, and names under "nodir/" (a missing folder) or "a/" (a file
// taken for a folder); any other '/' becomes '_'. Give libFuzzer an absolute
// -artifact_prefix (fuzz/run.sh does), or a crashing input is saved in the
// scratch folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/failure.h"
#include "app/frame_loop.h"
#include "app/long_options.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/run_config.h"
#include "bandlvl/analysis.h"
#include "dsp/band_sets.h"
#include "dsp/limits.h"
#include "dsp/window.h"
#include "scratch.h"

using namespace bandlvl;
using bandlvl_fuzz::require;

namespace {

constexpr std::size_t max_args = 64;

bandlvl_fuzz::scratch* folder = nullptr;
int home_fd = -1;  // the working folder to return to after each input

std::string confine(std::string arg)
{
    if (arg.find('/') == std::string::npos || arg == "/dev/null" || arg == "/proc/self/mem") return arg;
    std::size_t keep = 0;
    for (const char* prefix : {"nodir/", "a/"}) {
        const std::string p = prefix;
        if (arg.compare(0, p.size(), p) == 0) keep = p.size();
    }
    for (std::size_t i = keep; i < arg.size(); ++i)
        if (arg[i] == '/') arg[i] = '_';
    return arg;
}

std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args{"bandlvl"};
    if (size == 0) return args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(confine(current));
            current.clear();
            if (args.size() > max_args) return args;
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(confine(current));
    return args;
}

bool is_supported_rate(float Fs) { return Fs == 8000.0f || Fs == 16000.0f || Fs == 32000.0f || Fs == 48000.0f; }

// What the frame loop and the measures take for granted once start-up and the
// band-set step have accepted a run.
void check_accepted(const run_config& config)
{
    require(config.original_file.is_open() && config.processed_file.is_open() && config.results_file.is_open(),
            "an accepted run has its three mandatory files open");
    require(is_supported_rate(config.Fs), "an accepted run has a supported rate");
    require(config.l_frame >= 1 && config.l_frame <= max_samples, "l_frame is within 1..4096");
    require(config.l_fft >= 1 && config.l_fft <= max_samples, "l_fft is within 1..4096 before the band set");
    require(config.band_set_index >= 0 && config.band_set_index < n_band_sets, "the band set index is 0..3");
    require(config.start_band >= 0 && config.start_band < n_band_edges, "start_band is 0..24");
    require(config.stop_band >= 0 && config.stop_band < n_band_edges, "stop_band is 0..24");
    require(config.worst_case_len >= 20 && config.worst_case_len <= 200, "worst_case_len is 20..200");
}

void check_band_step(const run_config& config)
{
    const band_set_choice choice = select_band_set(config.band_set_index, config.Fs, config.l_fft);
    const std::int16_t l_fft = choice.l_fft;
    require(choice.status == band_set_status::ok, "the built-in band sets pass their checks");
    require(l_fft >= config.l_fft && l_fft >= 1 && l_fft <= max_samples, "the band step only raises l_fft, to at most 4096");
    require(choice.l_fft_raised || l_fft == config.l_fft, "l_fft changes only with its warning");
    const float nyquist = config.Fs * 0.5f;
    require(choice.band_edges[0] > 0.0f, "the first band has an upper edge");
    for (int j = 0; j < n_band_edges && choice.band_edges[static_cast<std::size_t>(j)] != 0.0f; ++j) {
        const float edge = choice.band_edges[static_cast<std::size_t>(j)];
        require(edge <= nyquist, "band edges are clamped to Fs/2");
        require(j == 0 || edge >= choice.band_edges[static_cast<std::size_t>(j - 1)], "band edges never fall");
    }

    analyzer a;
    require(a.start(settings_of(config)).ok(), "the analyzer accepts every run that start-up accepts");
    const analysis_setup& setup = a.setup();
    require(setup.l_fft == l_fft && setup.l_fft_raised == choice.l_fft_raised, "the analyzer takes the band step's l_fft");
    require(setup.look_ahead >= 0 && setup.look_ahead < l_fft, "the look-ahead lies inside the window");
    require(setup.n_fft >= l_fft && setup.n_fft <= max_samples, "the transform size holds the window and fits");
    require(setup.bin_hz > 0.0f, "the bin spacing is positive");
}

void start_up_once(const std::vector<std::string>& args)
{
    string_console out;
    const long_options options = scan_long_options(args);
    if (options.wanted != long_options::request::run) return;
    if (options.malformed) {
        require(!options.refusal.empty(), "a refused long option says why");
        return;
    }
    run_config config;
    config.args = args;
    config.raw_signals = options.raw;
    const outcome result = start_up(options.rest, out, config);
    require(out.text().rfind(banner_text, 0) == 0, "start-up prints the banner first");
    if (!result.ok()) {
        const int status = exit_status(result.kind);
        require(status == 1 || status == 2, "a failure ends with status 1 or 2");
        require(!failure_message(result).empty(), "a failure has a message");
        const std::string why = refusal_diagnostic(result);
        require(status != 2 || (why.rfind("bandlvl: ", 0) == 0 && why.find('\n') == why.size() - 1),
                "a refused command line says why, in one line", failure_message(result));
        return;
    }
    check_accepted(config);
    check_band_step(config);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static bandlvl_fuzz::scratch scratch_folder;
    folder = &scratch_folder;
    std::string pcm;
    for (int i = 0; i < 2000; ++i) pcm += static_cast<char>((i * 37) & 0xff);
    const std::pair<const char*, std::string> files[] = {
        {"a", pcm},                                   // a signal, 1000 samples
        {"b", pcm.substr(0, 1001)},                   // an odd byte count
        {"e", ""},                                    // empty
        {"w", bandlvl_fuzz::wav_file(1, 8000, 400)},  // a mono WAV file at 8000 Hz
        {"s", bandlvl_fuzz::wav_file(2, 44100, 10)},  // a stereo WAV file at 44100 Hz
        {"h", "RIFF\x10\0\0\0WAVEjunk"},              // a sound header that does not decode
        {"x", "RIFX"},                                // a header and nothing else
    };
    for (const auto& [name, bytes] : files) {
        folder->write(name, bytes);
        folder->add_fixed(name);
    }
    std::filesystem::create_directory(folder->path() / "d");
    folder->add_fixed("d");
    home_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    require(home_fd >= 0, "the working folder can be reopened");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> args = split_arguments(data, size);
    require(::chdir(folder->path().c_str()) == 0, "the scratch folder is reachable");
    start_up_once(args);
    folder->remove_others();
    require(::fchdir(home_fd) == 0, "the working folder is reachable");
    return 0;
}
