// The run driver and the failure messages.
#include "app/run.h"

#include "app/failure.h"
#include "app/frame_loop.h"
#include "app/options.h"
#include "dsp/band_sets.h"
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

outcome run_to_report(std::vector<std::string> args, console& out)
{
    run_config config;
    outcome result = start_up(std::move(args), out, config);
    if (!result.ok()) return result;

    band_edge_set band_edges{};
    result = choose_bands(config, band_edges, out);
    if (!result.ok()) return result;

    run_sums sums;
    result = frame_loop(config, band_edges, sums, out);
    if (!result.ok()) return result;

    out.write("\n Done.\n\n");
    const report_layout layout{config.compact_output != 0, config.VAD_file.is_open(),
                               config.start_band, config.args};
    const std::string report = format_report(layout, sums, band_edges);
    if (!config.results_file.append_and_close(report))
        return {failure::write_results, config.results_file.name()};
    out.write("\n");
    return {};
}

}  // namespace

int run(std::vector<std::string> args, console& out)
{
    const outcome result = run_to_report(std::move(args), out);
    if (!result.ok()) out.write(failure_message(result));
    return exit_status(result.kind);
}

int run(int argc, char** argv)
{
    stream_console out(stdout);
    const int status = run(std::vector<std::string>(argv, argv + argc), out);
    out.flush();
    return status;
}

}  // namespace bandlvl
