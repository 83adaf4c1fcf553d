// The console texts: banner, usage, help, failures with their statuses, warnings.
#include "app/messages.h"

#include "dsp/limits.h"
#include "report/text_format.h"

namespace bandlvl {

const char* const banner_text =
    "===================================================================\n"
    "Levmeter, V1.0\n"
    "-------------------------------------\n"
    "Copyright (c) 2026 The bandlvl developers. All rights reserved.\n"
    "This software is provided \"as is\", without warranty of any kind,\n"
    "express or implied, including but not limited to the warranties of\n"
    "merchantability and fitness for a particular purpose. In no event shall\n"
    "the authors be liable for any claim, damages or other liability.\n"
    "===================================================================\n";

#define BANDLVL_USAGE_TEXT                                                                      \
    "Usage : bandlvl  -i original_file  -o processed_file  -t results_file  -r Fs\n"            \
    "[-v VAD file]\n"                                                                           \
    "\n"                                                                                        \
    "    -i original_file  - reference binary file\n"                                           \
    "    -o processed_file - evaluated binary file\n"                                           \
    "    -t results_file   - results text file\n"                                               \
    "    -r Fs             - sampling frequency [8000, 16000, 32000, 48000] in Hz \n\n"         \
    "    -v VAD_file       - VAD Flag binary file (One 16 Bits Flag per Frame)\n"

const char* const usage_text = BANDLVL_USAGE_TEXT;

const char* const help_text =
    "\n"
    "Measures, frame by frame, a processed signal against its reference and appends\n"
    "one report to the results text file.\n"
    "\n"
    "    -i file      reference signal: 16-bit little-endian PCM, or a WAV, FLAC, MP3\n"
    "                 or other sound file (integer or floating-point samples) with\n"
    "                 one channel at the -r rate\n"
    "    -o file      evaluated (processed) signal, same formats\n"
    "    -t file      results text file; each run appends one report\n"
    "    -r Fs        sampling frequency: 8000, 16000, 32000, 48000 Hz (with\n"
    "                 --extended-rates also 11025, 12000, 22050, 24000, 44100 Hz)\n"
    "    -v file      VAD file, one 16-bit flag per frame (non-zero: active); band\n"
    "                 ratios then use only the active frames\n"
    "    -s file      mask file, 16-bit values, l_frame per frame; a frame is measured\n"
    "                 only when its first value is 1\n"
    "    -f samples   frame length, 1..4096 (default Fs/50, 20 ms)\n"
    "    -l samples   analysis window length, 1..4096 (default: the frame length);\n"
    "                 raised when too short for the lowest band\n"
    "    -k set       band edge set 0..3 (default 1): 0 critical bands, 1 4/8/16 kHz,\n"
    "                 2 and 3 wide bands\n"
    "    -b band      first band, 0..24 (default 0)\n"
    "    -c band      last band of the log-spectral distance, 0..24 (default 24)\n"
    "    -m           compact report: weighted segmental SNR and the two log-spectral\n"
    "                 distances on one line\n"
    "    -w frames    worst-case window length, 20..200 (default 50); no effect\n"
    "\n"
    "    --help         this text\n"
    "    --version      the version\n"
    "    --quiet        no banner, echo, progress or Done lines; warnings and errors stay\n"
    "    --raw          read -i and -o as headerless 16-bit PCM even when they begin\n"
    "                   like a sound file or have the name of one\n"
    "    --json FILE    append one JSON line per run with settings, counts and all values\n"
    "    --frames FILE  write a CSV line per frame with its flags and measures\n"
    "                   (FILE - for either: standard output, which then carries only that\n"
    "                   data; the console text goes to standard error)\n"
    "    --threads N    measure on N threads, 1..256 (default 1; 0: one per processor);\n"
    "                   every output is the same bytes for any N\n"
    "    --delay N      the processed signal lags the reference by N samples (N < 0:\n"
    "                   it leads): its first N samples are skipped, or -N zeros put first\n"
    "    --align [MS]   estimate that delay within +-MS ms (default 500, at most 5000)\n"
    "                   from the first 60 s and apply it; refused when unclear\n"
    "    --extended-rates  -r may also be 11025, 12000, 22050, 24000, 44100 Hz; at\n"
    "                   11025, 22050 and 44100 Hz the window is at most 2048 samples\n"
    "\n"
    "Why a command line was refused, and warnings that the report does not show\n"
    "(no frame measured, signal lengths that differ), go to standard error.\n"
    "Exit status: 0 report written, 1 file or data error, 2 command line refused.\n";

namespace {

// What a message's text takes from the outcome.
enum class fill { none, detail, edges };

struct message_entry {
    failure kind;
    fill takes;
    const char* text;  // for detail: a printf format with one %s; for edges: two %6.1f
    int status;
};

// One row per kind of failure.
constexpr message_entry messages[] = {
    {failure::none, fill::none, "", 0},
    {failure::usage, fill::none, BANDLVL_USAGE_TEXT, 2},
    {failure::bad_sampling_frequency, fill::none, "Incorrect sampling frequency specified.\n\n" BANDLVL_USAGE_TEXT, 2},
    {failure::invalid_set, fill::detail, "Invalid Set Chosen: %s\n", 2},
    {failure::open_reference, fill::detail, "Error opening reference input file: %s !!\n", 1},
    {failure::open_evaluated, fill::detail, "Error opening evaluated input file: %s !!\n", 1},
    {failure::open_results, fill::detail, "Error opening results text file: %s !!\n", 1},
    {failure::open_mask, fill::detail, "Error opening mask input file: %s !!\n", 1},
    {failure::open_vad, fill::detail, "Error opening VAD input file: %s !!\n", 1},
    {failure::band_order, fill::edges, "Warning: execution ended due to Bad Order of Crit Bands (%6.1f, %6.1f)!", 1},
    {failure::no_bands, fill::none, "Warning: execution terminated becaused No Critical Bands Defined!", 1},
    {failure::missing_reference, fill::none,
     "Warning: execution terminated caused by missing data in the original signal file!", 1},
    {failure::missing_evaluated, fill::none,
     "Warning: execution terminated caused by missing data in the processed signal file!", 1},
    {failure::missing_vad, fill::none, "Warning: execution terminated caused by missing data in the VAD file:\n", 1},
    {failure::missing_mask, fill::none,
     "Warning: execution terminated caused by missing data in the mask file:\n"
     "         the mask file must have the same length as the Noise suppressed output!",
     1},
    {failure::read_reference, fill::detail, "Error reading reference input file: %s !!\n", 1},
    {failure::read_evaluated, fill::detail, "Error reading evaluated input file: %s !!\n", 1},
    {failure::read_vad, fill::detail, "Error reading VAD input file: %s !!\n", 1},
    {failure::read_mask, fill::detail, "Error reading mask input file: %s !!\n", 1},
    {failure::write_results, fill::detail, "Error writing results text file: %s !!\n", 1},
    {failure::sound_reference, fill::detail, "Error in reference input file: %s !!\n", 1},
    {failure::sound_evaluated, fill::detail, "Error in evaluated input file: %s !!\n", 1},
    {failure::open_json, fill::detail, "Error opening JSON file: %s !!\n", 1},
    {failure::open_frames, fill::detail, "Error opening frames file: %s !!\n", 1},
    {failure::write_json, fill::detail, "Error writing JSON file: %s !!\n", 1},
    {failure::write_frames, fill::detail, "Error writing frames file: %s !!\n", 1},
    {failure::bad_setting, fill::detail, "%s\n", 2},
    {failure::delay_too_long, fill::detail, "Error in --delay: %s !!\n", 1},
    {failure::bad_align_range, fill::detail,
     "Error in --align: the search range must lie above 0 and at most 5000 ms, not %s ms !!\n", 2},
    {failure::delay_untrusted, fill::detail, "Error estimating the delay of %s !!\n", 1},
};

const message_entry& entry_of(failure kind)
{
    for (const message_entry& entry : messages)
        if (entry.kind == kind) return entry;
    return messages[0];
}

}  // namespace

std::string failure_message(const outcome& result)
{
    const message_entry& entry = entry_of(result.kind);
    std::string text;
    // Every format of the table is a literal of the table, with the
    // conversions its fill names.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    switch (entry.takes) {
    case fill::none:
        text = entry.text;
        break;
    case fill::detail:
        append_format(text, entry.text, result.detail.c_str());
        break;
    case fill::edges:
        append_format(text, entry.text, double(result.edge_prev), double(result.edge_next));
        break;
    }
#pragma GCC diagnostic pop
    return text;
}

int exit_status(failure kind) { return entry_of(kind).status; }

bool message_on_standard_error(failure kind)
{
    return kind == failure::delay_too_long || kind == failure::bad_align_range || kind == failure::delay_untrusted;
}

outcome outcome_of(const analysis_error& error)
{
    switch (error.status) {
    case analysis_status::ok:
        return {};
    case analysis_status::bad_setting:
        return {failure::bad_setting, error.message};
    case analysis_status::band_order:
        return {failure::band_order, {}, error.edge_prev, error.edge_next};
    case analysis_status::no_bands:
        return {failure::no_bands, {}};
    case analysis_status::missing_reference:
        return {failure::missing_reference, {}};
    case analysis_status::missing_evaluated:
        return {failure::missing_evaluated, {}};
    case analysis_status::missing_vad:
        return {failure::missing_vad, {}};
    case analysis_status::missing_mask:
        return {failure::missing_mask, {}};
    case analysis_status::delay_too_long:
        return {failure::delay_too_long, error.message};
    }
    return {};
}

std::string error_message(const analysis_error& error)
{
    if (error.status == analysis_status::bad_setting || error.status == analysis_status::delay_too_long)
        return error.message;
    return failure_message(outcome_of(error));
}

std::string length_capped_warning(const char* name)
{
    std::string text;
    append_format(text, "Warning!!: %s has been set to its maximum allowed length of %d samples!", name,
                  max_samples);
    return text;
}

std::string worst_case_warning(bool maximum)
{
    std::string text;
    append_format(text, "Warning!!: Worst Case Computation Length Set to %s of %i Frames!\n",
                  maximum ? "Maximum" : "Minimum", maximum ? 200 : 20);
    return text;
}

std::string l_fft_raised_warning(int l_fft)
{
    std::string text = "Warning!!: l_fft too short, (unsufficient frequency resolution)\n";
    append_format(text, "\t\tl_fft set to the length of %d samples\n\n", l_fft);
    return text;
}

}  // namespace bandlvl
