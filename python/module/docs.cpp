// The module's documentation: the texts help() shows.
#include "docs.h"

namespace bandlvl::python {

// Holds the help texts of the module, its functions and its classes as string constants; nothing
// is computed here. Two macros carry the parameter descriptions that measure, measure_files and
// Analyzer share, and the compiler joins them into each text. Names, defaults and limits are
// written by hand, so a change to a binding or a range check has to be repeated here. This first
// text is a raw string: its quotes and line breaks stand as typed, it begins right after the
// opening parenthesis so that no blank line leads, and a closing parenthesis followed directly by
// a double quote would end it early.
const char* const module_doc = R"(Frame-by-frame level, SNR, band energy ratios and log-spectral distance
of a processed signal against its reference, with exactly the numbers of the
bandlvl command line.

    import numpy as np, bandlvl
    r = bandlvl.measure(reference, processed, 16000)   # int16 or float arrays
    print(r.weighted_snr, r.lsd_bin_mean, r.lsd_band_mean)
    for b in r.bands:
        print(b.band, b.lower_hz, b.upper_hz, b.ratio_db)

measure() takes numpy arrays, measure_files() reads files as the command line
does, Analyzer takes a pair in pieces and estimate_delay() finds how far a
processed array lags its reference. Settings and data that the command
line refuses raise ValueError with its message; files that cannot be read raise
OSError. Nothing is printed: what a measurement notices without stopping
(lengths that differ, no frame measured, ...) is in Result.warnings and issued
as a bandlvl.MeasurementWarning, which warnings.simplefilter("error") turns into
an exception. The computation runs without the interpreter lock,
so threads measuring different pairs run in parallel.)";

// A macro and not a constant, because only adjacent string literals are joined at compile time; a
// pointer could not be placed in the middle of a text. It is used in three texts, so its wording
// must hold for arrays, files and pieces alike. Each line but the last needs its trailing
// backslash, and each entry ends in a newline so that the following entry starts on its own line.
// The default frame of fs/50 means 320 samples at 16000 Hz and 960 at 48000 Hz, both 20 ms.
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

// Placed directly after the frames entry in the same three texts, which is why it starts without a
// newline and ends with one. The sign convention matters to anyone who passes a delay on: at 16000
// Hz, delay=160 says that the processed signal comes 10 ms after the reference, and -160 that it
// comes 10 ms before. The reference keeps its frame grid either way, so flags and mask values
// prepared for the reference need no shifting.
#define BANDLVL_DELAY_DOC                                                                 \
    "    delay         samples the processed signal lags the reference (< 0: leads); the\n" \
    "                  reference's frames, VAD flags and mask stay as they are\n"            \
    "    threads       threads measuring the frames, 1..256, 0: one per processor; any\n"   \
    "                  number gives the same bits\n"

// Each function's doc starts with its signature for inspect.signature()
// (ended by "--"), then the one help() shows.
const char* const measure_doc =
    "measure(reference, processed, fs, *, frame_length=None, fft_length=None, band_set=1, start_band=0, "
    "stop_band=24, vad=None, mask=None, frames=False, delay=0, threads=1, align=None, extended_rates=False)\n"
    "--\n"
    "\n"
    "measure(reference, processed, fs, *, frame_length=None, fft_length=None, band_set=1,\n"
    "        start_band=0, stop_band=24, vad=None, mask=None, frames=False, delay=0,\n"
    "        threads=1, align=None, extended_rates=False) -> Result\n"
    "\n"
    "Measures a processed signal against its reference, as `bandlvl -i ... -o ... -r fs`\n"
    "does, and returns a Result with the values of both report layouts.\n"
    "\n"
    "    reference     the reference signal, a 1-D array of samples: int16, or float32\n"
    "                  or float64 in the range -1..1 (as soundfile.read gives them)\n"
    "    processed     the evaluated signal, the same; the run ends at the last whole\n"
    "                  frame that both signals hold\n" BANDLVL_SETTINGS_DOC
    "    vad           optional per-frame VAD flags (non-zero: active), one per frame;\n"
    "                  band ratios then use only the active frames\n"
    "    mask          optional mask values, frame_length per frame; a frame is measured\n"
    "                  only when its first value is 1\n"
    "    frames        also return the per-frame values (result.frames)\n" BANDLVL_DELAY_DOC
    "    align         estimate the delay within +-align ms (0 < align <= 5000) from the\n"
    "                  arrays, as the command line's --align does from files (see\n"
    "                  estimate_delay); not together with a delay\n"
    "\n"
    "Samples: int16 arrays are used as they are (copied only when strided or not in\n"
    "native byte order). Other integer arrays and sequences of integers are converted\n"
    "when every value lies within -32768..32767, and raise ValueError otherwise.\n"
    "float32 and float64 samples (and sequences of floats) are taken in the range\n"
    "-1..1 and converted as the command line reads float sound files: times 32768,\n"
    "rounded to nearest (ties to even), clipped to -32768..32767, NaN as 0. So the\n"
    "floats soundfile.read gives for a 16-bit file are that file's samples, and\n"
    "int16 samples divided by 32768 give back the same numbers. Bool, complex and\n"
    "other arrays raise TypeError.\n"
    "\n"
    "Flags and mask values: integer or bool arrays (True as 1), or float arrays of\n"
    "whole numbers (0.0, 1.0, ...); a float that is not a whole number within\n"
    "-32768..32767 raises ValueError (compare probabilities with a threshold first,\n"
    "as in p > 0.5, which gives a bool array).\n"
    "\n"
    "Raises ValueError for a setting out of range (the message names it as the\n"
    "command line does: Fs, l_frame, l_fft, band_set, start_band, stop_band, with\n"
    "the value and the range), for data missing where the command line stops (a\n"
    "signal shorter than the look-ahead, too few VAD flags or mask values) and for a\n"
    "delay estimate that cannot be trusted (the reason, and give the delay instead);\n"
    "ValueError for an array that is not 1-D; TypeError for a wrong type;\n"
    "MemoryError when a copy cannot be allocated; KeyboardInterrupt on Ctrl-C,\n"
    "within 64 frames. The arrays must not be changed by another thread while the\n"
    "call runs.\n"
    "\n"
    "Example:\n"
    "    r = bandlvl.measure(ref, out, 16000, band_set=0)\n"
    "    r.weighted_snr, [b.ratio_db for b in r.bands]\n";

// The signature for inspect is split over several literals but has no newline before the one that
// precedes the "--" line; a newline inside it would break it up. vad and mask are paths here,
// while measure takes arrays under the same names and Analyzer takes True or False. The error
// section draws the line that callers rely on: OSError when a file cannot be opened, decoded or
// read, and ValueError when the file is readable but its rate, channel count or length does not
// fit the request.
const char* const measure_files_doc =
    "measure_files(reference_path, processed_path, fs=None, *, frame_length=None, fft_length=None, band_set=1, "
    "start_band=0, stop_band=24, vad=None, mask=None, frames=False, delay=0, threads=1, align=None, "
    "extended_rates=False)\n"
    "--\n"
    "\n"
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
    "file that cannot be opened, decoded or read (filename: the file that could not\n"
    "be opened or read; a refused sound file is named in the message), and\n"
    "ValueError for settings, for a sound file of another rate or channel count and\n"
    "for missing data, each with the command line's message in Python's words: also\n"
    "for an estimate that cannot be trusted (give the delay instead) and for a delay\n"
    "longer than a signal; KeyboardInterrupt on Ctrl-C. The result's reference,\n"
    "evaluated, vad and mask in to_dict() are the paths; delay_samples is the delay\n"
    "used and delay_peak the estimate's peak (align).\n";

// This text has no "--" line, since it describes the class; the signature for inspect is in
// analyzer_init_doc, and both lists of parameters must agree. vad and mask are switches here: they
// announce that flags or mask values will be fed, and the values themselves come through feed_vad
// and feed_mask. The parameter list has delay but no align, so a caller who needs an estimate gets
// it first, for example from estimate_delay, and passes the lag in. The note on feeding similar
// amounts is about memory: feeding one signal far ahead keeps all its surplus samples held.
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
    "feed() takes samples as measure() does (int16, or float32 and float64 in -1..1),\n"
    "feed_vad() and feed_mask() flags as measure() takes them.\n"
    "Feed both signals in similar amounts: samples of a signal that runs ahead of the\n"
    "other are held until the other catches up. Raises ValueError for settings the\n"
    "command line refuses, with its message. The methods run without the interpreter\n"
    "lock; one Analyzer serves one thread at a time (others wait).\n";

// Carries the machine-readable signature, with self as its first parameter, and refers to the
// class for the meaning of the arguments. There is no second, readable signature as in the
// function texts, because analyzer_doc already opens with one.
const char* const analyzer_init_doc =
    "__init__(self, fs, *, frame_length=None, fft_length=None, band_set=1, start_band=0, stop_band=24, "
    "vad=False, mask=False, frames=False, delay=0, threads=1, extended_rates=False)\n"
    "--\n"
    "\n"
    "Starts the analysis of one pair; the arguments are the class's.\n";

// The range is given in milliseconds but the result is in samples: the default of 500 ms at 16000
// Hz covers lags from -8000 to 8000. The example shows the intended order of calls, which is to
// estimate, look at trusted, and only then hand delay_samples to measure, where it has the same
// sign convention. An untrusted estimate does not raise here, so a caller who skips the test would
// measure with a doubtful lag; align in measure raises instead. The limit of 5000 ms is also
// written out in the measure and measure_files texts.
const char* const estimate_delay_doc =
    "estimate_delay(reference, processed, fs, max_ms=500.0)\n"
    "--\n"
    "\n"
    "estimate_delay(reference, processed, fs, max_ms=500.0) -> DelayEstimate\n"
    "\n"
    "Estimates how many samples the processed signal lags its reference, as the\n"
    "command line's --align estimates it from files: the lag of the largest\n"
    "normalised cross-correlation within +-max_ms (0 < max_ms <= 5000) over the\n"
    "leading part of both signals that --align compares, with the same bits and\n"
    "the same verdict.\n"
    "\n"
    "    reference, processed  1-D arrays of samples, as measure() takes them\n"
    "    fs            sampling frequency in Hz\n"
    "    max_ms        the search range in ms\n"
    "\n"
    "The result says whether the estimate can be trusted (trusted, status, reason)\n"
    "rather than raising; measure(..., align=max_ms) raises ValueError with the\n"
    "reason instead. Raises ValueError for max_ms or fs out of range.\n"
    "\n"
    "Example:\n"
    "    d = bandlvl.estimate_delay(ref, out, 16000)\n"
    "    if d.trusted:\n"
    "        r = bandlvl.measure(ref, out, 16000, delay=d.delay_samples)\n";

// Describes a result object, so it has no signature and no "--" line. The rules are listed in a
// meaningful order, because status names only the first one that failed: a silent signal is
// reported as such even if its peak would fail a later rule too. The thresholds are left in words,
// so tuning them needs no change here, whereas adding or reordering a rule does.
const char* const delay_estimate_doc =
    "A delay estimate (estimate_delay): the lag, its normalised cross-correlation\n"
    "peak and whether the command line's --align would trust it: trusted when\n"
    "neither signal's compared part is silent, the peak is high enough, lies inside\n"
    "the searched range (not at its edge) and no second peak outside its main lobe\n"
    "comes close to it; otherwise status names the first rule that failed and\n"
    "reason says what was found.";

}  // namespace bandlvl::python
