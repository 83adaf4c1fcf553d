// The --help text: the short options, the long options' lines, the diagnostics and statuses.
#include "app/help_text.h"

#include "app/long_options.h"
#include "app/run_config.h"
#include "bandlvl/analysis.h"
#include "base/text_format.h"
#include "dsp/rates.h"

namespace bandlvl {

// Builds the --help text as one string in printing order: short options, the long options from
// long_options_help, then diagnostics and exit statuses. Ranges and rates come largely from shared
// constants and functions and follow a change there, while the defaults of -k and -w are fixed
// text to be edited by hand. Lines that need a number formatted go through append_format, where a
// percent sign starts a conversion; the others are appended as they are.
std::string help_text()
{
    // The same limit that check_settings tests for l_frame and l_fft, which also accepts 0 there
    // as a request for the default.
    const int longest = max_length_samples;
    const int band = max_band;
    std::string text =
        "\n"
        "Measures, frame by frame, a processed signal against its reference and appends\n"
        "one report to the results text file.\n"
        "\n"
        "    -i file      reference signal: 16-bit little-endian PCM, or a WAV, FLAC, MP3\n"
        "                 or other sound file (integer or floating-point samples) with\n"
        "                 one channel at the -r rate\n"
        "    -o file      evaluated (processed) signal, same formats\n"
        "    -t file      results text file; each run appends one report\n"
        "    -r Fs        sampling frequency: " +
        supported_rates_text(false) + " (with\n                 --extended-rates also " + extended_rates_text() +
        ")\n"
        "    -v file      VAD file, one 16-bit flag per frame (non-zero: active); band\n"
        "                 ratios then use only the active frames\n"
        "    -s file      mask file, 16-bit values, l_frame per frame; a frame is measured\n"
        "                 only when its first value is 1\n";
    append_format(text, "    -f samples   frame length, 1..%d (default Fs/50, 20 ms)\n", longest);
    append_format(text, "    -l samples   analysis window length, 1..%d (default: the frame length);\n", longest);
    text += "                 raised when too short for the lowest band\n";
    // Only the upper limit follows max_band_set; the descriptions of sets 0 to 3 are fixed text
    // and must be changed with it.
    append_format(text, "    -k set       band edge set 0..%d (default 1): 0 critical bands, 1 4/8/16 kHz,\n",
                  int(max_band_set));
    text += "                 2 and 3 wide bands\n";
    append_format(text, "    -b band      first band, 0..%d (default 0)\n", band);
    // band is passed twice, as the upper limit and as the stated default.
    append_format(text, "    -c band      last band of the log-spectral distance, 0..%d (default %d)\n", band, band);
    text +=
        "    -m           compact report: weighted segmental SNR and the two log-spectral\n"
        "                 distances on one line\n";
    // The casts give %d the int it reads, whatever integer type the constants have.
    append_format(text, "    -w frames    worst-case window length, %d..%d (default 50); no effect\n",
                  int(min_worst_case_len), int(max_worst_case_len));
    text += "\n";
    text += long_options_help();
    text +=
        "\n"
        "Why a command line was refused, and warnings that the report does not show\n"
        "(no frame measured, signal lengths that differ), go to standard error.\n"
        "Exit status: 0 report written, 1 file or data error, 2 command line refused.\n";
    return text;
}

}  // namespace bandlvl
