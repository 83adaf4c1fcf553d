// The run driver and the failure messages.
#include "app/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/failure.h"
#include "app/frame_loop.h"
#include "app/frames_csv.h"
#include "app/options.h"
#include "app/run_warnings.h"
#include "dsp/band_sets.h"
#include "dsp/window.h"
#include "report/json_report.h"
#include "report/report.h"
#include "report/text_format.h"

namespace bandlvl {

const char* const usage_text =
    "Usage : bandlvl  -i original_file  -o processed_file  -t results_file  -r Fs\n"
    "[-v VAD file]\n"
    "\n"
    "    -i original_file  - reference binary file\n"
    "    -o processed_file - evaluated binary file\n"
    "    -t results_file   - results text file\n"
    "    -r Fs             - sampling frequency [8000, 16000, 32000, 48000] in Hz \n\n"
    "    -v VAD_file       - VAD Flag binary file (One 16 Bits Flag per Frame)\n";

namespace {

struct message_entry {
    failure kind;
    const char* format;  // printf format; %s is the detail
};

// The messages whose text takes at most the detail string.
constexpr message_entry messages[] = {
    {failure::invalid_set, "Invalid Set Chosen: %s\n"},
    {failure::open_reference, "Error opening reference input file: %s !!\n"},
    {failure::open_evaluated, "Error opening evaluated input file: %s !!\n"},
    {failure::open_results, "Error opening results text file: %s !!\n"},
    {failure::open_mask, "Error opening mask input file: %s !!\n"},
    {failure::open_vad, "Error opening VAD input file: %s !!\n"},
    {failure::no_bands, "Warning: execution terminated becaused No Critical Bands Defined!"},
    {failure::missing_original,
     "Warning: execution terminated caused by missing data in the original signal file!"},
    {failure::missing_processed,
     "Warning: execution terminated caused by missing data in the processed signal file!"},
    {failure::missing_vad, "Warning: execution terminated caused by missing data in the VAD file:\n"},
    {failure::missing_mask,
     "Warning: execution terminated caused by missing data in the mask file:\n"
     "         the mask file must have the same length as the Noise suppressed output!"},
    {failure::read_reference, "Error reading reference input file: %s !!\n"},
    {failure::read_evaluated, "Error reading evaluated input file: %s !!\n"},
    {failure::read_vad, "Error reading VAD input file: %s !!\n"},
    {failure::read_mask, "Error reading mask input file: %s !!\n"},
    {failure::write_results, "Error writing results text file: %s !!\n"},
    {failure::sound_reference, "Error in reference input file: %s !!\n"},
    {failure::sound_evaluated, "Error in evaluated input file: %s !!\n"},
    {failure::open_json, "Error opening JSON file: %s !!\n"},
    {failure::open_frames, "Error opening frames file: %s !!\n"},
    {failure::write_json, "Error writing JSON file: %s !!\n"},
    {failure::write_frames, "Error writing frames file: %s !!\n"},
};

}  // namespace

std::string failure_message(const outcome& result)
{
    std::string text;
    switch (result.kind) {
    case failure::none:
        return text;
    case failure::usage:
        return usage_text;
    case failure::bad_sampling_frequency:
        return std::string("Incorrect sampling frequency specified.\n\n") + usage_text;
    case failure::band_order:
        append_format(text, "Warning: execution ended due to Bad Order of Crit Bands (%6.1f, %6.1f)!",
                      double(result.edge_prev), double(result.edge_next));
        return text;
    default:
        break;
    }
    for (const message_entry& entry : messages) {
        if (entry.kind == result.kind) {
            // Every format here has at most one %s, filled with the detail.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
            append_format(text, entry.format, result.detail.c_str());
#pragma GCC diagnostic pop
            break;
        }
    }
    return text;
}

int exit_status(failure kind)
{
    switch (kind) {
    case failure::none:
        return 0;
    case failure::usage:
    case failure::bad_sampling_frequency:
    case failure::invalid_set:
        return 2;
    default:
        return 1;
    }
}

namespace {

outcome choose_bands(run_config& config, band_edge_set& band_edges, console& out)
{
    const band_set_choice choice = select_band_set(config.band_set_index, config.Fs, config.l_fft);
    if (choice.status == band_set_status::bad_order)
        return {failure::band_order, {}, choice.order_prev, choice.order_next};
    if (choice.status == band_set_status::no_bands) return {failure::no_bands, {}};
    band_edges = choice.band_edges;
    if (choice.l_fft_raised) {
        out.write("Warning!!: l_fft too short, (unsufficient frequency resolution)\n");
        out.print("\t\tl_fft set to the length of %d samples\n\n", int(config.l_fft));
    }
    return {};
}

// A sound file must hold what the run measures: one channel at the given rate.
outcome check_sound_format(const input_file& file, float Fs, failure kind)
{
    if (!file.is_sound() || (file.channels() == 1 && double(file.sample_rate()) == double(Fs)))
        return {};
    std::string detail;
    append_format(detail, "%s holds %d channel%s at %d Hz, not 1 channel at %.0f Hz",
                  file.name().c_str(), file.channels(), file.channels() == 1 ? "" : "s",
                  file.sample_rate(), double(Fs));
    return {kind, detail};
}

outcome run_to_report(const long_options& options, std::vector<std::string> args, console& out)
{
    run_config config;
    config.args = std::move(args);
    config.raw_signals = options.raw;
    if (options.malformed) {
        out.info(banner_text);
        return {failure::usage, options.refusal};
    }
    outcome result = start_up(options.rest, out, config);
    if (!result.ok()) return result;
    result = check_sound_format(config.original_file, config.Fs, failure::sound_reference);
    if (!result.ok()) return result;
    result = check_sound_format(config.processed_file, config.Fs, failure::sound_evaluated);
    if (!result.ok()) return result;
    out.write_error(length_mismatch_warning(config.original_file, config.processed_file, config.Fs, config.l_frame));

    output_file json_file;
    if (!options.json_path.empty() && !json_file.open_or_standard_output(options.json_path, output_file::mode::append))
        return {failure::open_json, options.json_path};

    band_edge_set band_edges{};
    result = choose_bands(config, band_edges, out);
    if (!result.ok()) return result;

    frames_csv frames;
    if (!options.frames_path.empty() && !frames.open(options.frames_path, config.l_frame, config.Fs))
        return {failure::open_frames, options.frames_path};

    run_sums sums;
    frame_counts counts;
    result = frame_loop(config, band_edges, sums, counts,
                        options.frames_path.empty() ? nullptr : &frames, out);
    if (!result.ok()) return result;
    out.write_error(no_frame_warning(config.original_file, config.processed_file,
                                     config.mask_file.is_open() ? &config.mask_file : nullptr,
                                     {config.l_frame, config.l_fft, counts.frames_read, counts.frames_measured}));

    out.info("\n Done.\n\n");
    // The frames file first: once the report is in, only the JSON line can fail.
    if (!options.frames_path.empty() && !frames.finish())
        return {failure::write_frames, frames.name()};
    const report_layout layout{config.compact_output != 0, config.VAD_file.is_open(),
                               config.start_band, config.args};
    // Both files stay locked until the run's end: a failed JSON line takes the
    // report back before any other run can append behind it.
    if (!config.results_file.write(format_report(layout, sums, band_edges)))
        return {failure::write_results, config.results_file.name()};
    if (json_file.is_open()) {
        const run_summary summary{BANDLVL_VERSION,
                                  config.original_file.name(),
                                  config.processed_file.name(),
                                  config.results_file.name(),
                                  config.VAD_file.is_open() ? config.VAD_file.name() : std::string(),
                                  config.mask_file.is_open() ? config.mask_file.name() : std::string(),
                                  config.Fs,
                                  config.l_frame,
                                  config.l_fft,
                                  choose_fft_size(config.l_fft, config.Fs).n_fft,
                                  config.band_set_index,
                                  config.start_band,
                                  config.stop_band,
                                  config.compact_output != 0,
                                  counts.frames_read,
                                  counts.frames_measured,
                                  counts.vad_active_measured};
        if (!json_file.append_and_close(format_json_line(summary, sums, band_edges))) {
            config.results_file.take_back();
            return {failure::write_json, json_file.name()};
        }
    }
    if (!config.results_file.close()) return {failure::write_results, config.results_file.name()};
    out.info("\n");
    return {};
}

}  // namespace

int run(std::vector<std::string> args, console& out)
{
    const long_options options = scan_long_options(args);
    if (options.wanted == long_options::request::help) {
        out.write(banner_text);
        out.write(usage_text);
        out.write(help_text);
        return 0;
    }
    if (options.wanted == long_options::request::version) {
        out.write("bandlvl " BANDLVL_VERSION "\n");
        return 0;
    }
    out.set_quiet(options.quiet);
    if (!options.malformed && (options.json_path == "-" || options.frames_path == "-")) out.move_text_to_errors();
    const outcome result = run_to_report(options, std::move(args), out);
    if (!result.ok()) {
        out.write(failure_message(result));
        const std::string why = refusal_diagnostic(result);
        if (!why.empty()) out.write_error(why);
    }
    return exit_status(result.kind);
}

namespace {

// Prepares the process for a run started by whatever called it. A standard
// descriptor that the caller left closed would be taken by the first file the
// run opens, and console text would then land in the results file: each one
// closed is opened on /dev/null. A reader of standard output that has gone away
// and a file size limit would end the process by a signal, perhaps with a report
// half written. With both signals ignored those writes fail instead: console
// text is dropped, and a results write that fails is reported as such.
void prepare_process()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd > fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int run(int argc, char** argv)
{
    prepare_process();
    stream_console out(stdout);
    const int status = run(std::vector<std::string>(argv, argv + argc), out);
    out.flush();
    return status;
}

}  // namespace bandlvl
