// The command line's own console texts: banner, help and warnings.
#include "app/messages.h"

#include "dsp/limits.h"
#include "base/text_format.h"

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
    "    -r Fs        sampling frequency: 8000, 16000, 32000 or 48000 Hz\n"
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
    "\n"
    "Why a command line was refused, and warnings that the report does not show\n"
    "(no frame measured, signal lengths that differ), go to standard error.\n"
    "Exit status: 0 report written, 1 file or data error, 2 command line refused.\n";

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
