// The module's documentation: the texts help() shows.
#include "docs.h"

namespace bandlvl::python {

const char* const module_doc = R"(Frame-by-frame level, SNR, band energy ratios and log-spectral distance
of a processed signal against its reference, with exactly the numbers of the
bandlvl command line.

    import numpy as np, bandlvl
    r = bandlvl.measure(reference, processed, 16000)   # int16 arrays
    print(r.weighted_snr, r.lsd_bin_mean, r.lsd_band_mean)
    for b in r.bands:
        print(b.band, b.lower_hz, b.upper_hz, b.ratio_db)

measure() takes numpy arrays, measure_files() reads files as the command line
does, and Analyzer takes a pair in pieces. Settings and data that the command
line refuses raise ValueError with its message; files that cannot be read raise
OSError. Nothing is printed. The computation runs without the interpreter lock,
so threads measuring different pairs run in parallel.)";

#define BANDLVL_SETTINGS_DOC                                                                  \
    "    fs            sampling frequency in Hz: 8000, 16000, 32000 or 48000 (rounded to\n"    \
    "                  single precision, as the command line reads -r)\n"                    \
    "    extended_rates  also accept fs 11025, 12000, 22050, 24000 and 44100 Hz, as the\n"   \
    "                  command line's --extended-rates (at 11025, 22050 and 44100 Hz the\n" \
    "                  window is at most 2048 samples)\n"                                  \
    "    frame_length  frame length in samples, 1..4096; None or 0: fs/50 (20 ms)\n"          \
    "    fft_length    analysis window length, 1..4096; None or 0: the frame length. It is\n" \
    "                  raised when too short for the lowest band (result.l_fft_raised).\n"    \
    "    band_set      band edge set 0..3: 0 critical bands, 1 4/8/16 kHz, 2 and 3 wide\n"   \
    "    start_band    first band of the band list and the log-spectral distance, 0..24\n"    \
    "    stop_band     last band of the log-spectral distance, 0..24\n"

#define BANDLVL_DELAY_DOC                                                                 \
    "    delay         samples the processed signal lags the reference (< 0: leads); the\n" \
    "                  reference's frames, VAD flags and mask stay as they are\n"            \
    "    threads       threads measuring the frames, 1..256, 0: one per processor; any\n"   \
    "                  number gives the same bits\n"

const char* const measure_doc =
    "measure(reference, processed, fs, *, frame_length=None, fft_length=None, band_set=1,\n"
    "        start_band=0, stop_band=24, vad=None, mask=None, frames=False, delay=0,\n"
    "        threads=1, extended_rates=False) -> Result\n"
    "\n"
    "Measures a processed signal against its reference, as `bandlvl -i ... -o ... -r fs`\n"
    "does, and returns a Result with the values of both report layouts.\n"
    "\n"
    "    reference     the reference signal, a 1-D array of int16 samples\n"
    "    processed     the evaluated signal, the same; the run ends at the last whole\n"
    "                  frame that both signals hold\n" BANDLVL_SETTINGS_DOC
    "    vad           optional per-frame VAD flags (non-zero: active), one per frame;\n"
    "                  band ratios then use only the active frames\n"
    "    mask          optional mask values, frame_length per frame; a frame is measured\n"
    "                  only when its first value is 1\n"
    "    frames        also return the per-frame values (result.frames)\n" BANDLVL_DELAY_DOC
    "\n"
    "Samples, flags and mask values: int16 arrays are used as they are (copied only\n"
    "when strided or not in native byte order). Other integer arrays and sequences of\n"
    "integers are converted when every value lies within -32768..32767, and raise\n"
    "ValueError otherwise. Float, bool, complex and other arrays raise TypeError:\n"
    "scale and round float audio to int16 first.\n"
    "\n"
    "Raises ValueError for a setting out of range (the message names it as the\n"
    "command line does: Fs, l_frame, l_fft, band_set, start_band, stop_band, with\n"
    "the value and the range) and for data missing where the command line stops (a\n"
    "signal shorter than the look-ahead, too few VAD flags or mask values), with the\n"
    "command line's message; ValueError for an array that is not 1-D; TypeError for\n"
    "a wrong type. The arrays must not be changed by another thread while the call\n"
    "runs.\n"
    "\n"
    "Example:\n"
    "    r = bandlvl.measure(ref, out, 16000, band_set=0)\n"
    "    r.weighted_snr, [b.ratio_db for b in r.bands]\n";

const char* const measure_files_doc =
    "measure_files(reference_path, processed_path, fs, *, frame_length=None,\n"
    "              fft_length=None, band_set=1, start_band=0, stop_band=24, vad=None,\n"
    "              mask=None, frames=False, delay=0, threads=1, align=None,\n"
    "              extended_rates=False) -> Result\n"
    "\n"
    "Reads and measures a pair of files as the command line does.\n"
    "\n"
    "    reference_path, processed_path\n"
    "                  signal files (str, bytes or os.PathLike): headerless signed\n"
    "                  16-bit little-endian PCM, or a sound file (WAV, AIFF, FLAC, Ogg\n"
    "                  ...) with one channel at fs; with fs None (the default), both\n"
    "                  must be sound files of one of the four rates, the same\n" BANDLVL_SETTINGS_DOC
    "    vad           optional path of a VAD file, one 16-bit flag per frame\n"
    "    mask          optional path of a mask file, 16-bit values, frame_length per\n"
    "                  frame\n"
    "    frames        also return the per-frame values (result.frames)\n" BANDLVL_DELAY_DOC
    "    align         estimate the delay within +-align ms (0 < align <= 5000), as the\n"
    "                  command line's --align does; not together with a delay\n"
    "\n"
    "Raises OSError (FileNotFoundError, PermissionError, IsADirectoryError, ...) for a\n"
    "file that cannot be opened, decoded or read, and ValueError for settings, for a\n"
    "sound file of another rate or channel count and for missing data, each with the\n"
    "command line's message: also for an estimate that cannot be trusted (give the\n"
    "delay instead) and for a delay longer than a signal. The result's reference,\n"
    "evaluated, vad and mask in to_dict() are the paths; delay_samples is the delay\n"
    "used and delay_peak the estimate's peak (align).\n";

const char* const analyzer_doc =
    "Analyzer(fs, *, frame_length=None, fft_length=None, band_set=1, start_band=0,\n"
    "         stop_band=24, vad=False, mask=False, frames=False, delay=0, threads=1,\n"
    "         extended_rates=False)\n"
    "\n"
    "Measures one pair of signals given in pieces of any size: feed() as often as\n"
    "needed, then finish(). The result is the one measure() gives for the whole\n"
    "signals, however they are cut.\n"
    "\n" BANDLVL_SETTINGS_DOC
    "    vad           True: a VAD flag will be fed for every frame (feed_vad)\n"
    "    mask          True: mask values will be fed, frame_length per frame (feed_mask)\n"
    "    frames        collect the per-frame values (result.frames)\n" BANDLVL_DELAY_DOC
    "\n"
    "Feed both signals in similar amounts: samples of a signal that runs ahead of the\n"
    "other are held until the other catches up. Raises ValueError for settings the\n"
    "command line refuses, with its message. The methods run without the interpreter\n"
    "lock; one Analyzer serves one thread at a time (others wait).\n";

}  // namespace bandlvl::python
