#!/usr/bin/env python3
"""Reference model of one whole bandlvl run, written independently of the C++ code.

run(argv, cwd) -> (stdout bytes, bytes appended to the results file, exit status)

argv[0] is the program name ("bandlvl"); file names are resolved in cwd.
The model never writes a file: the results bytes are returned instead.

Precision: every value the tool stores as single precision goes through f32()
exactly where it is stored; everything in between is Python float (double).
"""

import math
import os
import struct
import sys

# ---------------------------------------------------------------------------
# numbers

_F = struct.Struct('<f')


def f32(x):
    """Round a double to the nearest single-precision value (as a double)."""
    try:
        return _F.unpack(_F.pack(x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def to_int16(v):
    return ((int(v) + 0x8000) & 0xFFFF) - 0x8000


def cdiv(a, b):
    """C integer division (truncation toward zero)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


_WS = ' \t\n\v\f\r'


def _digits_end(text, i):
    while i < len(text) and text[i] in '0123456789':
        i += 1
    return i


def parse_int32(text):
    """Decimal integer: leading white space, optional sign, digits; no digits -> 0.
    Values beyond the 32-bit range saturate."""
    text = text.lstrip(_WS)
    i = 1 if text[:1] in ('+', '-') else 0
    j = _digits_end(text, i)
    if j == i:
        return 0
    v = int(text[i:j])
    if text[:1] == '-':
        v = -v
    return max(-2147483648, min(2147483647, v))


def parse_double(text):
    """Decimal floating-point conversion of the leading number; none -> 0.0.
    Handles sign, digits, one point, exponent, inf/infinity/nan; hexadecimal
    floats are not modelled (no case uses them)."""
    text = text.lstrip(_WS)
    i = 1 if text[:1] in ('+', '-') else 0
    low = text[i:].lower()
    for word in ('infinity', 'inf', 'nan'):
        if low.startswith(word):
            return float(text[:i] + word)
    j = _digits_end(text, i)
    n_digits = j - i
    if j < len(text) and text[j] == '.':
        k = _digits_end(text, j + 1)
        n_digits += k - (j + 1)
        j = k
    if n_digits == 0:
        return 0.0
    if j < len(text) and text[j] in 'eE':
        k = j + 1
        if k < len(text) and text[k] in '+-':
            k += 1
        m = _digits_end(text, k)
        if m > k:
            j = m
    return float(text[:j])


F32_0_01 = f32(0.01)          # 0.009999999776482582
F32_0_54 = f32(0.54)          # 0.5400000214576721
F32_0_46 = f32(0.46)          # 0.46000000834465027
TWO_PI_F = f32(2.0 * math.pi)  # 6.2831854820251465
BAND_POWER_FLOOR = f32(0.03)  # 0.029999999329447746

MAX_SAMPLES = 4096
N_BAND_EDGES = 25

# The rates measured by default, and those that --extended-rates adds.
STANDARD_RATES = (8000.0, 16000.0, 32000.0, 48000.0)
EXTENDED_RATES = (11025.0, 12000.0, 22050.0, 24000.0, 44100.0)
EXTENDED_RATES_OPTION = '--extended-rates'
N_BAND_SUMS = 27

BAND_SETS = [
    [100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000,
     2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500, 40000],
    [4000, 8000, 16000, 40000],
    [100, 4000, 7500, 9600, 12800, 16000, 40000],
    [100, 4000, 8000, 14000, 15000, 16000, 40000],
]
BAND_SETS = [[f32(float(v)) for v in s] + [0.0] * (N_BAND_EDGES - len(s))
             for s in BAND_SETS]

# ---------------------------------------------------------------------------
# console texts

BANNER = (
    "===================================================================\n"
    "Levmeter, V1.0\n"
    "-------------------------------------\n"
    "Copyright (c) 2026 The bandlvl developers. All rights reserved.\n"
    "This software is provided \"as is\", without warranty of any kind,\n"
    "express or implied, including but not limited to the warranties of\n"
    "merchantability and fitness for a particular purpose. In no event shall\n"
    "the authors be liable for any claim, damages or other liability.\n"
    "===================================================================\n"
)

USAGE = (
    "Usage : bandlvl  -i original_file  -o processed_file  -t results_file  -r Fs\n"
    "[-v VAD file]\n"
    "\n"
    "    -i original_file  - reference binary file\n"
    "    -o processed_file - evaluated binary file\n"
    "    -t results_file   - results text file\n"
    "    -r Fs             - sampling frequency [8000, 16000, 32000, 48000] in Hz \n\n"
    "    -v VAD_file       - VAD Flag binary file (One 16 Bits Flag per Frame)\n"
)

CLOSING_RULE = "\n" + "-" * 110 + "\n\n"


class _Stop(Exception):
    """The process ends here with this status (no report)."""

    def __init__(self, status):
        Exception.__init__(self, status)
        self.status = status


class SampleFile:
    """A binary file of little-endian int16 items read in counted chunks."""

    def __init__(self, path):
        with open(path, 'rb') as fh:
            data = fh.read()
        n = len(data) // 2
        self.items = list(struct.unpack('<%dh' % n, data[:2 * n]))
        self.pos = 0

    def read(self, count):
        got = self.items[self.pos:self.pos + count]
        self.pos += len(got)
        return got


def _can_open_for_reading(path):
    return path != '' and os.path.isfile(path)


def _can_open_for_appending(path):
    if path == '' or os.path.isdir(path):
        return False
    parent = os.path.dirname(path) or '.'
    return os.path.isdir(parent)


# ---------------------------------------------------------------------------
# spectral analysis

def select_band_set(band_set_index, fs, l_fft, out):
    """Returns (band_edges, l_fft). Prints the l_fft raise warnings into out."""
    edges = list(BAND_SETS[band_set_index])
    for j in range(N_BAND_EDGES):
        if edges[j] == 0.0:
            break
        if j >= 1 and not edges[j] > edges[j - 1]:
            out.append("Warning: execution ended due to Bad Order of Crit Bands (%6.1f, %6.1f)!"
                       % (edges[j - 1], edges[j]))
            raise _Stop(1)
    band_count = 0
    half_fs = fs * 0.5
    for k in range(N_BAND_EDGES):
        if edges[k] == 0.0:
            break
        if edges[k] > half_fs:
            edges[k] = f32(half_fs)
        band_count += 1
    if band_count == 0:
        out.append("Warning: execution terminated becaused No Critical Bands Defined!")
        raise _Stop(1)
    t = 2.0 * fs / l_fft
    if edges[0] < t:
        l_fft = to_int16(int(2.0 * fs / edges[0]))
        if l_fft > MAX_SAMPLES:
            l_fft = MAX_SAMPLES
        out.append("Warning!!: l_fft too short, (unsufficient frequency resolution)\n")
        out.append("\t\tl_fft set to the length of %d samples\n\n" % l_fft)
    return edges, l_fft


def make_hamming_window(l_fft):
    step = f32(6.2831853 / (l_fft - 1))
    win = [0.0] * MAX_SAMPLES
    for i in range(l_fft):
        u = f32(math.cos(i * step))
        win[i] = f32(F32_0_54 - F32_0_46 * u)
    return win


def choose_fft_size(l_fft, fs):
    """Returns (m_fft, n_fft, bin_hz)."""
    m_fft = to_int16(int(math.log(l_fft - 0.5) / math.log(2.0)) + 1)
    n_fft = 1
    for _ in range(m_fft):
        n_fft *= 2
    bin_hz = f32(fs / n_fft)
    return m_fft, n_fft, bin_hz


def bin_frequencies_exact(fs, n_fft):
    """Whether bin_hz = fs/n_fft and every bin frequency k * bin_hz up to
    k = n_fft/2 + 1 (the one the walk reaches after bin n_fft/2) are single-precision
    values. The products are exact in double: 24 bits times at most 13."""
    bin_hz = f32(fs / n_fft)
    if bin_hz * n_fft != fs:
        return False
    return all(f32(k * bin_hz) == k * bin_hz for k in range(1, n_fft // 2 + 2))


def longest_exact_window(fs):
    """The largest power of two up to 4096 for which it and every smaller size
    have exact bin frequencies."""
    longest = 1
    n = 1
    while n <= MAX_SAMPLES and bin_frequencies_exact(fs, n):
        longest = n
        n *= 2
    return longest


def real_fft(x, n, m):
    """In-place radix-2 real FFT; packed output (Re in 0..n/2, Im of bin k at n-k)."""
    # bit-reversal permutation
    j = 0
    for i in range(n - 1):
        if i < j:
            x[i], x[j] = x[j], x[i]
        k = n // 2
        while k <= j:
            j -= k
            k //= 2
        j += k
    # length-2 butterflies
    for i in range(0, n, 2):
        t = x[i]
        x[i] = f32(t + x[i + 1])
        x[i + 1] = f32(t - x[i + 1])
    if m < 2:
        return
    for s in range(2, m + 1):
        b_len = 1 << s
        half = b_len >> 1
        quarter = b_len >> 2
        e = f32(TWO_PI_F / b_len)
        for i in range(0, n, b_len):
            xt = x[i]
            x[i] = f32(xt + x[i + half])
            x[i + half] = f32(xt - x[i + half])
            x[i + half + quarter] = -x[i + half + quarter]
            a = e
            for jj in range(1, quarter):
                i1 = i + jj
                i2 = i + half - jj
                i3 = i + half + jj
                i4 = i + b_len - jj
                cc = f32(math.cos(a))
                ss = f32(math.sin(a))
                a = f32(a + e)
                t1 = f32(cc * x[i3] + ss * x[i4])
                t2 = f32(ss * x[i3] - cc * x[i4])
                x1 = x[i1]
                x2 = x[i2]
                x[i4] = f32(x2 - t2)
                x[i3] = f32(-x2 - t2)
                x[i2] = f32(x1 - t1)
                x[i1] = f32(x1 + t1)


def compute_spectra(ref_in, eval_in, win, l_fft, n_fft, m_fft, ref_spec, eval_spec):
    for k in range(l_fft):
        ref_spec[k] = f32(ref_in[k] * win[k])
        eval_spec[k] = f32(eval_in[k] * win[k])
    for k in range(l_fft, n_fft):
        ref_spec[k] = 0.0
    for k in range(l_fft, n_fft):
        eval_spec[k] = 0.0
    real_fft(ref_spec, n_fft, m_fft)
    real_fft(eval_spec, n_fft, m_fft)


class Cursor:
    """Bin cursor: bin index k and its frequency f; the real part of bin k is
    element k and the imaginary part element n_fft - k of each spectrum."""

    def __init__(self, k, f):
        self.k = k
        self.f = f

    def copy(self):
        return Cursor(self.k, self.f)


def walk_bins(cur, edge, bin_hz):
    """Advance cur over every bin whose frequency is <= edge, yielding each bin index
    before the cursor moves past it (f is tested before the first bin and after each)."""
    while cur.f <= edge:
        yield cur.k
        cur.k += 1
        cur.f = f32(cur.f + bin_hz)


def start_bin_cursor(start_band, band_edges, bin_hz):
    cur = Cursor(1, bin_hz)
    if start_band > 0:
        for _ in walk_bins(cur, band_edges[start_band - 1], bin_hz):
            pass
    return cur


# ---------------------------------------------------------------------------
# measures

class Accumulators:
    def __init__(self):
        self.level_sum = F32_0_01
        self.level_snr_sum = 0.0
        self.lsd_bin_sum = 0.0
        self.lsd_band_sum = 0.0
        self.measured_frames = F32_0_01
        self.band_sum_ref = [0.0] * N_BAND_SUMS
        self.band_sum_eval = [0.0] * N_BAND_SUMS


def measure_level_snr(ref, evl, l_frame, acc):
    """ref/evl: the l_frame samples of the time-domain frames. Returns (snr, level)."""
    sig_energy = F32_0_01
    diff_energy = F32_0_01
    for i in range(l_frame):
        r = ref[i]
        e = evl[i]
        sig_energy = f32(sig_energy + r * r)
        d = f32(r - e)
        diff_energy = f32(diff_energy + d * d)
    frame_snr = f32(10.0 * math.log10(sig_energy / (diff_energy + 0.1) + 0.00001))
    frame_level = f32(10.0 * math.log10(sig_energy / l_frame + 0.00001))
    if frame_level < 0.0:
        frame_level = 0.0
    acc.level_sum = f32(acc.level_sum + frame_level)
    acc.level_snr_sum = f32(acc.level_snr_sum + f32(frame_level * frame_snr))
    return frame_snr, frame_level


def measure_band_energies(ref_spec, eval_spec, cursor, band_edges, bin_hz, l_fft, n_fft,
                          start_band, acc, trace=None):
    """Adds one floored mean band power per visited band into the band sums.
    The walk starts at band start_band from a copy of the cursor; a band without
    bins adds nothing; the walk never goes past band 24.
    trace, if given, receives (band, k) for every bin taken."""
    power_scale = 4.0 / (float(l_fft) * float(l_fft))
    cur = cursor.copy()
    b = start_band
    while True:
        s_ref = 0.0
        s_eval = 0.0
        n = 0
        for k in walk_bins(cur, band_edges[b], bin_hz):
            re = ref_spec[k]
            im = ref_spec[n_fft - k]
            s_ref = s_ref + power_scale * (re * re + im * im)
            re = eval_spec[k]
            im = eval_spec[n_fft - k]
            s_eval = s_eval + power_scale * (re * re + im * im)
            n += 1
            if trace is not None:
                trace.append((b, k))
        if n > 0:
            m = s_ref / n
            if m < BAND_POWER_FLOOR:
                m = BAND_POWER_FLOOR
            acc.band_sum_ref[b] = acc.band_sum_ref[b] + m
            m = s_eval / n
            if m < BAND_POWER_FLOOR:
                m = BAND_POWER_FLOOR
            acc.band_sum_eval[b] = acc.band_sum_eval[b] + m
        b += 1
        if not (cur.k < n_fft - cur.k) or b >= N_BAND_EDGES:
            break


def measure_lsd(ref_spec, eval_spec, n_fft, bin_hz, cursor, band_edges, start_band, stop_band,
                acc, trace=None):
    """Updates the two distance sums and returns (frame_lsd_bin, frame_lsd_band).
    A frame without visited bins (or without walked bands) adds 0 instead of 0/0.
    trace, if given, receives ('bin', band, k) per bin and ('band', band) per band."""
    lsd_sq_sum = 0.0
    lsd_bin_count = 0.0
    band_mean_sum = 0.0
    lsd_band_count = 0.0
    half = n_fft // 2
    band = start_band
    cur = cursor
    if cur.k < half:
        while band <= stop_band:
            band_sq_sum = 0.0
            band_bin_count = 0.0
            for k in walk_bins(cur, band_edges[band], bin_hz):
                re = ref_spec[k]
                im = ref_spec[n_fft - k]
                lr = f32(math.log10(re * re + im * im + 0.00001))
                re = eval_spec[k]
                im = eval_spec[n_fft - k]
                le = f32(math.log10(re * re + im * im + 0.00001))
                log_diff = f32(lr - le)
                s = f32(log_diff * log_diff)
                lsd_sq_sum = f32(lsd_sq_sum + s)
                band_sq_sum = f32(band_sq_sum + s)
                lsd_bin_count = f32(lsd_bin_count + 1.0)
                band_bin_count = f32(band_bin_count + 1.0)
                if trace is not None:
                    trace.append(('bin', band, k))
            band_mean = f32(band_sq_sum / band_bin_count) if band_bin_count != 0.0 else 0.0
            band_mean_sum = f32(band_mean_sum + band_mean)
            if trace is not None:
                trace.append(('band', band))
            band += 1
            lsd_band_count = f32(lsd_band_count + 1.0)
            if not cur.k < half:
                break
    if lsd_bin_count != 0.0:
        frame_lsd_bin = f32(math.sqrt(lsd_sq_sum * 100.0 / lsd_bin_count))
    else:
        frame_lsd_bin = 0.0
    acc.lsd_bin_sum = f32(acc.lsd_bin_sum + frame_lsd_bin)
    if lsd_band_count != 0.0:
        frame_lsd_band = f32(math.sqrt(band_mean_sum * 100.0 / lsd_band_count))
    else:
        frame_lsd_band = 0.0
    acc.lsd_band_sum = f32(acc.lsd_band_sum + frame_lsd_band)
    return frame_lsd_bin, frame_lsd_band


# ---------------------------------------------------------------------------
# buffer geometry

def geometry(l_frame, l_fft):
    """Returns dict with analysis_len, frame_offset, n_carry, frame_start, fft_start, pre_read_len."""
    analysis_len = max(l_frame, l_fft)
    frame_offset = to_int16(cdiv(l_fft - l_frame, 2))
    n_carry = analysis_len - l_frame
    frame_start = max(frame_offset, 0)
    fft_start = max(-frame_offset, 0)
    return dict(analysis_len=analysis_len, frame_offset=frame_offset, n_carry=n_carry,
                frame_start=frame_start, fft_start=fft_start,
                pre_read_len=to_int16(n_carry - frame_start))


# ---------------------------------------------------------------------------
# report

def format_report(argv, acc, cfg, band_edges, start_band):
    weighted_snr = f32(acc.level_snr_sum / acc.level_sum)
    lsd_bin_mean = f32(acc.lsd_bin_sum / acc.measured_frames)
    lsd_band_mean = f32(acc.lsd_band_sum / acc.measured_frames)
    if cfg['compact_output'] != 0:
        return "%6.2f,\t%f,\t%f\n" % (weighted_snr, lsd_bin_mean, lsd_band_mean)
    text = ''.join("%s " % a for a in argv) + "\n"
    text += "For %s Frames\n" % ("Only ACTIVE" if cfg['VAD_file'] is not None else "all")
    lo = start_band
    if acc.band_sum_ref[lo] != 0.0:
        band = lo
        while True:
            ratio = f32(acc.band_sum_eval[band] / acc.band_sum_ref[band])
            lower = 0.0 if band == 0 else band_edges[band - 1]
            text += ("Ener Ratio (Out/In) for critical band %2i (%5.0f Hz - %5.0f Hz) "
                     "=%+10.6f dB (%+7.2f%%)\n"
                     % (band, lower, band_edges[band], 10.0 * math.log10(ratio + 1e-5),
                        (ratio - 1.0) * 100.0))
            if band + 1 >= N_BAND_EDGES or acc.band_sum_ref[band + 1] == 0.0:
                break
            band += 1
    text += CLOSING_RULE
    return text


# ---------------------------------------------------------------------------
# the run

_VALUE_OPTIONS = set('iotrflsvkbcw')
_ALL_OPTIONS = _VALUE_OPTIONS | {'m'}


def _usage(out):
    out.append(USAGE)
    raise _Stop(2)


def _split_long_options(argv):
    """--extended-rates anywhere after the program name, except as the value of
    a short option, is taken out of the options that the letters read; it stays in
    the command line that the report repeats. Returns (short options, extended)."""
    rest = argv[:1]
    extended = False
    i = 1
    while i < len(argv):
        arg = argv[i]
        if arg == EXTENDED_RATES_OPTION:
            extended = True
            i += 1
            continue
        rest.append(arg)
        if len(arg) >= 2 and arg[0] == '-' and arg[1] in _VALUE_OPTIONS and i + 1 < len(argv):
            rest.append(argv[i + 1])
            i += 1
        i += 1
    return rest, extended


def _parse_command_line(argv, cwd, out, extended):
    if len(argv) < 5:
        _usage(out)
    cfg = dict(original_file=None, processed_file=None, results_file=None, VAD_file=None,
               mask_file=None, Fs=-1.0, l_frame=0, l_fft=0, band_set_index=1, start_band=0,
               stop_band=24, compact_output=0, worst_case_len=50)

    def path(name):
        return os.path.join(cwd, name)

    i = 1
    while i < len(argv):
        arg = argv[i]
        if len(arg) < 2 or arg[0] != '-' or arg[1] not in _ALL_OPTIONS:
            _usage(out)
        letter = arg[1]
        value = None
        if letter in _VALUE_OPTIONS:
            if i + 1 >= len(argv):
                _usage(out)
            value = argv[i + 1]
            i += 1
        i += 1
        if letter == 'i':
            if value == '':
                _usage(out)
            if not _can_open_for_reading(path(value)):
                out.append("Error opening reference input file: %s !!\n" % value)
                raise _Stop(1)
            cfg['original_file'] = SampleFile(path(value))
            out.append("\nReference file:  %s\n" % value)
        elif letter == 'o':
            if value == '':
                _usage(out)
            if not _can_open_for_reading(path(value)):
                out.append("Error opening evaluated input file: %s !!\n" % value)
                raise _Stop(1)
            cfg['processed_file'] = SampleFile(path(value))
            out.append("Evaluated file:  %s\n" % value)
        elif letter == 't':
            if value == '':
                _usage(out)
            if not _can_open_for_appending(path(value)):
                out.append("Error opening results text file: %s !!\n" % value)
                raise _Stop(1)
            cfg['results_file'] = value
            out.append("Results text file: %s\n" % value)
        elif letter == 'r':
            cfg['Fs'] = f32(parse_double(value))
            out.append("Sampling frequency = %5.2f Hz\n\n" % cfg['Fs'])
        elif letter == 'f':
            v = to_int16(parse_int32(value))
            if v > MAX_SAMPLES:
                cfg['l_frame'] = MAX_SAMPLES
                out.append("Warning!!: l_frame has been set to its maximum allowed length "
                           "of 4096 samples!")
            else:
                cfg['l_frame'] = v
                out.append("Frame = %d samples\n" % v)
        elif letter == 'l':
            v = to_int16(parse_int32(value))
            if v > MAX_SAMPLES:
                cfg['l_fft'] = MAX_SAMPLES
                out.append("Warning!!: l_fft has been set to its maximum allowed length "
                           "of 4096 samples!")
            else:
                cfg['l_fft'] = v
                out.append("FFT length = %d samples\n\n" % v)
        elif letter == 's':
            if not _can_open_for_reading(path(value)):
                out.append("Error opening mask input file: %s !!\n" % value)
                raise _Stop(1)
            cfg['mask_file'] = SampleFile(path(value))
            out.append("Mask file:  %s\n\n" % value)
        elif letter == 'v':
            if value == '':
                _usage(out)
            if not _can_open_for_reading(path(value)):
                out.append("Error opening VAD input file: %s !!\n" % value)
                raise _Stop(1)
            cfg['VAD_file'] = SampleFile(path(value))
            out.append("VAD File:  %s\n\n" % value)
        elif letter == 'k':
            v = parse_int32(value)
            if v < 0 or v > 3:
                out.append("Invalid Set Chosen: %s\n" % value)
                raise _Stop(2)
            cfg['band_set_index'] = v
        elif letter == 'b':
            cfg['start_band'] = to_int16(parse_int32(value))
        elif letter == 'c':
            cfg['stop_band'] = to_int16(parse_int32(value))
        elif letter == 'w':
            v = parse_int32(value)
            if v > 200:
                v = 200
                out.append("Warning!!: Worst Case Computation Length Set to Maximum of %i "
                           "Frames!\n" % 200)
            elif v < 20:
                v = 20
                out.append("Warning!!: Worst Case Computation Length Set to Minimum of %i "
                           "Frames!\n" % 20)
            cfg['worst_case_len'] = v
        elif letter == 'm':
            cfg['compact_output'] = 1

    # defaults and checks after the loop
    fs = cfg['Fs']
    if cfg['l_frame'] == 0:
        v = fs / 50.0 + 0.5
        # a non-finite or huge Fs ends in the frequency check below anyway
        cfg['l_frame'] = to_int16(int(v)) if math.isfinite(v) and abs(v) < 2 ** 31 else 0
    if cfg['l_fft'] == 0:
        cfg['l_fft'] = cfg['l_frame']
    if cfg['original_file'] is None or cfg['processed_file'] is None \
            or cfg['results_file'] is None:
        _usage(out)
    if fs < 0:
        _usage(out)
    if fs not in STANDARD_RATES + (EXTENDED_RATES if extended else ()):
        out.append("Incorrect sampling frequency specified.\n\n")
        _usage(out)
    if cfg['l_frame'] < 1 or cfg['l_fft'] < 1:
        _usage(out)
    if not (0 <= cfg['start_band'] <= 24) or not (0 <= cfg['stop_band'] <= 24):
        _usage(out)
    return cfg


def _run(argv, cwd, out):
    out.append(BANNER)
    options, extended = _split_long_options(argv)
    cfg = _parse_command_line(options, cwd, out, extended)
    fs = cfg['Fs']
    warnings = []
    try:
        band_edges, l_fft = select_band_set(cfg['band_set_index'], fs, cfg['l_fft'], warnings)
    except _Stop:
        out.extend(warnings)
        raise
    # The window as used must have exact bin frequencies; the refusal comes
    # before the warning of a raised window.
    n_fft_used = choose_fft_size(l_fft, fs)[1]
    if not bin_frequencies_exact(fs, n_fft_used):
        out.append("l_fft is %d, outside its range 1 .. %d at %.9g Hz: the bin frequencies of a %d-point "
                   "transform are not exact in single precision\n"
                   % (l_fft, longest_exact_window(fs), fs, n_fft_used))
        raise _Stop(2)
    out.extend(warnings)
    l_frame = cfg['l_frame']
    start_band = cfg['start_band']
    stop_band = cfg['stop_band']
    acc = Accumulators()

    ref_buf = [0.0] * MAX_SAMPLES
    eval_buf = [0.0] * MAX_SAMPLES
    ref_spec = [0.0] * MAX_SAMPLES
    eval_spec = [0.0] * MAX_SAMPLES
    g = geometry(l_frame, l_fft)
    n_carry = g['n_carry']
    frame_start = g['frame_start']
    fft_start = g['fft_start']
    win = make_hamming_window(l_fft)
    m_fft, n_fft, bin_hz = choose_fft_size(l_fft, fs)

    ref_file = cfg['original_file']
    eval_file = cfg['processed_file']
    if n_carry > 0:
        pre = g['pre_read_len']
        got = ref_file.read(pre)
        if len(got) < pre:
            out.append("Warning: execution terminated caused by missing data in the original "
                       "signal file!")
            raise _Stop(1)
        ref_buf[frame_start:frame_start + pre] = [float(v) for v in got]
        got = eval_file.read(pre)
        if len(got) < pre:
            out.append("Warning: execution terminated caused by missing data in the processed "
                       "signal file!")
            raise _Stop(1)
        eval_buf[frame_start:frame_start + pre] = [float(v) for v in got]

    frame_index = 0
    while True:
        eval_pcm = eval_file.read(l_frame)
        if len(eval_pcm) < l_frame:
            break
        ref_pcm = ref_file.read(l_frame)
        if len(ref_pcm) < l_frame:
            break
        out.append(" Frame:%6d\r" % frame_index)
        frame_index += 1
        eval_buf[n_carry:n_carry + l_frame] = [float(v) for v in eval_pcm]
        ref_buf[n_carry:n_carry + l_frame] = [float(v) for v in ref_pcm]

        vad_flag = 1
        if cfg['VAD_file'] is not None:
            got = cfg['VAD_file'].read(1)
            if len(got) < 1:
                out.append("Warning: execution terminated caused by missing data in the VAD "
                           "file:\n")
                raise _Stop(1)
            vad_flag = got[0]
        mask_flag = 1
        if cfg['mask_file'] is not None:
            got = cfg['mask_file'].read(l_frame)
            if len(got) < l_frame:
                out.append("Warning: execution terminated caused by missing data in the mask "
                           "file:\n")
                out.append("         the mask file must have the same length as the Noise "
                           "suppressed output!")
                raise _Stop(1)
            mask_flag = got[0]

        if mask_flag == 1:
            measure_level_snr(ref_buf[frame_start:frame_start + l_frame],
                              eval_buf[frame_start:frame_start + l_frame], l_frame, acc)
            compute_spectra(ref_buf[fft_start:fft_start + l_fft],
                            eval_buf[fft_start:fft_start + l_fft],
                            win, l_fft, n_fft, m_fft, ref_spec, eval_spec)
            cursor = start_bin_cursor(start_band, band_edges, bin_hz)
            if vad_flag != 0:
                measure_band_energies(ref_spec, eval_spec, cursor, band_edges, bin_hz, l_fft,
                                      n_fft, start_band, acc)
            measure_lsd(ref_spec, eval_spec, n_fft, bin_hz, cursor, band_edges, start_band,
                        stop_band, acc)
            acc.measured_frames = f32(acc.measured_frames + 1.0)

        if n_carry > 0:
            ref_buf[0:n_carry] = ref_buf[l_frame:l_frame + n_carry]
            eval_buf[0:n_carry] = eval_buf[l_frame:l_frame + n_carry]

    out.append("\n Done.\n\n")
    report = format_report(argv, acc, cfg, band_edges, start_band)
    out.append("\n")
    return report


def run(argv, cwd):
    """Model of one process run: returns (stdout bytes, results bytes, exit status)."""
    out = []
    try:
        report = _run(list(argv), cwd, out)
        status = 0
        results = report.encode('utf-8', 'surrogateescape')
    except _Stop as stop:
        status = stop.status
        results = b''
    return ''.join(out).encode('utf-8', 'surrogateescape'), results, status


def read_args(case_dir):
    """The args file: one argument per line (an empty line is an empty argument)."""
    with open(os.path.join(case_dir, 'args'), 'rb') as fh:
        text = fh.read().decode('utf-8', 'surrogateescape')
    if text == '':
        return []
    if text.endswith('\n'):
        text = text[:-1]
    return text.split('\n')


if __name__ == '__main__':
    # python3 bandlvl_model.py CASE_DIR [ARG ...]   (args default to CASE_DIR/args)
    if len(sys.argv) < 2:
        sys.stderr.write("usage: bandlvl_model.py CASE_DIR [ARG ...]\n")
        sys.exit(64)
    case = sys.argv[1]
    args = sys.argv[2:] if len(sys.argv) > 2 else read_args(case)
    so, res, st = run(['bandlvl'] + args, case)
    sys.stdout.buffer.write(so)
    sys.stdout.buffer.write(b'\n==== results ====\n' + res)
    sys.stdout.buffer.write(b'==== status %d ====\n' % st)
