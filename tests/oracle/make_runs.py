#!/usr/bin/env python3
"""Writes the whole-run cases of bandlvl into tests/data/runs/<case>/.

Each case directory is self-contained:
  *.pcm / *.vad / *.msk  input files (little-endian int16)
  args                   one argument per line, without the program name
  expected_stdout        exact console bytes (argv[0] is "bandlvl")
  expected_results       exact bytes appended to an initially absent results.txt
  expected_status        exit status and a line feed

Run: python3 tests/oracle/make_runs.py   (deterministic: reruns give the same bytes)
     python3 tests/oracle/make_runs.py --check   regenerates the cases into a
     temporary folder and compares them with the committed ones (status 1 and
     the differing files when they are not current)
"""

import argparse
import filecmp
import math
import multiprocessing
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bandlvl_model  # noqa: E402

RUNS_DIR = os.path.normpath(os.path.join(HERE, '..', 'data', 'runs'))
EXPECTED = ('args', 'expected_stdout', 'expected_results', 'expected_status')


# ---------------------------------------------------------------------------
# deterministic signals

class Lcg:
    """32-bit linear congruential generator (Numerical Recipes constants)."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state

    def uniform(self, a):
        """Integer in -a..a."""
        return (self.next() >> 8) % (2 * a + 1) - a

    def noise(self, a):
        """Roughly bell-shaped integer noise in -a..a."""
        return (self.uniform(a) + self.uniform(a) + self.uniform(a)) // 3


TONE_FRACTIONS = (0.006, 0.02, 0.045, 0.09, 0.16, 0.27, 0.38, 0.47)   # of fs
TONE_AMPLITUDES = (2500, 2200, 1800, 1500, 1200, 900, 700, 500)
PROCESSED_GAINS = (1.0, 0.95, 0.8, 0.6, 0.45, 0.3, 0.2, 0.1)
# per-frame envelope: quiet, silent, clipping and normal frames
ENVELOPE = (1.0, 0.5, 0.0, 1.8, 0.1, 1.0, 3.5, 0.7, 1.0, 0.3)


def clip16(v):
    return max(-32768, min(32767, v))


def multitone(fs, n, gains, noise_amp, seed, frame_len=None, envelope=ENVELOPE):
    """Tones spread over the whole band plus noise, shaped per frame by the envelope."""
    rng = Lcg(seed)
    frame_len = frame_len or fs // 50
    phases = [0.7 * i + 0.3 for i in range(len(TONE_FRACTIONS))]
    out = []
    for t in range(n):
        env = envelope[(t // frame_len) % len(envelope)]
        v = 0.0
        for frac, amp, g, ph in zip(TONE_FRACTIONS, TONE_AMPLITUDES, gains, phases):
            v += g * amp * math.sin(2.0 * math.pi * frac * t + ph)
        v += rng.noise(noise_amp)
        out.append(clip16(int(round(env * v))))
    return out


def reference(fs, n, seed=1, frame_len=None, envelope=ENVELOPE):
    return multitone(fs, n, (1.0,) * 8, 250, seed, frame_len, envelope)


def processed(fs, n, seed=2, frame_len=None):
    return multitone(fs, n, PROCESSED_GAINS, 400, seed, frame_len)


def pcm(samples, extra=b''):
    return struct.pack('<%dh' % len(samples), *samples) + extra


def pair(fs, n_ref, n_proc=None, frame_len=None):
    """The usual reference/processed file pair."""
    n_proc = n_ref if n_proc is None else n_proc
    return {'ref.pcm': pcm(reference(fs, n_ref, frame_len=frame_len)),
            'proc.pcm': pcm(processed(fs, n_proc, frame_len=frame_len))}


def mask_values(l_frame, firsts, seed=7):
    rng = Lcg(seed)
    out = []
    for first in firsts:
        out.append(first)
        out.extend(rng.uniform(3) for _ in range(l_frame - 1))
    return out


# ---------------------------------------------------------------------------
# the cases

def base_args(fs, *more):
    return ['-i', 'ref.pcm', '-o', 'proc.pcm', '-t', 'results.txt', '-r', str(fs)] + list(more)


def build_cases():
    cases = []   # (name, what it covers, files, args)

    def add(name, what, files, args):
        cases.append((name, what, files, args))

    frames = 9
    tail = 37   # an incomplete last frame that must be dropped
    for fs in (8000, 16000, 32000, 48000):
        files = pair(fs, frames * (fs // 50) + tail)
        for k in range(4):
            add('r%d_k%d_full' % (fs, k), '%d Hz, set %d, per-band layout' % (fs, k),
                files, base_args(fs, '-k', str(k)))
            add('r%d_k%d_compact' % (fs, k), '%d Hz, set %d, compact layout' % (fs, k),
                files, base_args(fs, '-k', str(k), '-m'))
    # The extended rates: every set in both layouts at the default lengths
    # (20 ms, 221 samples at 11025 Hz), and a few windows per rate: a short one
    # raised for the lowest band (to 220 at 11025 Hz, where 2 Fs / 100 = 220.5),
    # odd lengths, the longest window that is exact at 11025, 22050 and 44100 Hz
    # (2048), and a 4096-point transform, exact at 12000 and 24000 Hz only.
    ext = '--extended-rates'
    for fs in (11025, 12000, 22050, 24000, 44100):
        l_frame = int(fs / 50.0 + 0.5)
        files = pair(fs, 6 * l_frame + tail, frame_len=l_frame)
        for k in range(4):
            add('x%d_k%d_full' % (fs, k), '%d Hz, set %d, per-band layout' % (fs, k),
                files, base_args(fs, '-k', str(k), ext))
            add('x%d_k%d_compact' % (fs, k), '%d Hz, set %d, compact layout' % (fs, k),
                files, [ext] + base_args(fs, '-k', str(k), '-m'))
        add('x%d_l64_full' % fs, '%d Hz, set 0, -l 64: raised for the 100 Hz band' % fs,
            files, base_args(fs, '-k', '0', '-l', '64', ext))
        add('x%d_f333_l1001_full' % fs, '%d Hz, set 2, odd frame and window' % fs,
            pair(fs, 334 + 5 * 333 + 11), base_args(fs, ext, '-k', '2', '-f', '333', '-l', '1001'))
        add('x%d_f2048_compact' % fs, '%d Hz, set 3, 2048-sample frames and window' % fs,
            pair(fs, 4 * 2048 + 100, frame_len=2048), base_args(fs, ext, '-k', '3', '-f', '2048', '-m'))
        add('x%d_f256_l4096_compact' % fs, '%d Hz, set 0, a 4096-sample window: %s' % (
            fs, 'exact' if fs in (12000, 24000) else 'refused, longest exact 2048'),
            pair(fs, 1920 + 4 * 256 + 3), base_args(fs, ext, '-k', '0', '-f', '256', '-l', '4096', '-m'))
    small_x = pair(11025, 3 * 221)
    add('x_cli_r96000', '--extended-rates -r 96000: message and usage, status 2', small_x,
        [ext] + base_args(96000))
    add('x_cli_r44100_5', '--extended-rates -r 44100.5: message and usage', small_x,
        base_args('44100.5', ext))
    add('x_cli_r8000', 'a standard rate with --extended-rates: measured as without it', pair(8000, 3 * 160),
        ['-k', '0', ext] + base_args(8000, '-m'))
    add('x_cli_value_of_t', '-t --extended-rates: a file name, and 11025 Hz refused', small_x,
        ['-i', 'ref.pcm', '-o', 'proc.pcm', '-t', ext, '-r', '11025'])

    f16 = pair(16000, 8 * 320)
    add('r16000_default_full', 'no -k: set 1, per-band layout', f16, base_args(16000))
    add('r16000_default_compact', 'no -k: set 1, compact layout', f16, base_args(16000, '-m'))

    # window and frame lengths
    f8 = pair(8000, 48 + 9 * 160 + 20)
    add('geo_f160_l256_full', 'pre-read 48, carry 96, set 0', f8,
        base_args(8000, '-f', '160', '-l', '256', '-k', '0'))
    add('geo_f160_l256_compact', 'pre-read 48, carry 96, set 0', f8,
        base_args(8000, '-f', '160', '-l', '256', '-k', '0', '-m'))
    add('geo_f160_l255_compact', 'odd window: offset 47, carry 95, pre-read 48', f8,
        base_args(8000, '-f', '160', '-l', '255', '-k', '0', '-m'))
    add('geo_f160_l159_compact', 'window shorter by one: offset 0, no carry, n_fft 256', f8,
        base_args(8000, '-f', '160', '-l', '159', '-m'))
    add('geo_f160_l159_full', 'window shorter by one: offset 0, no carry, n_fft 256', f8,
        base_args(8000, '-f', '160', '-l', '159'))
    add('lraise_l128_full', '8000 Hz set 0 -l 128: raised to 160 with two warnings', f8,
        base_args(8000, '-k', '0', '-l', '128'))
    add('lraise_f200_l150_compact', '-f 200 -l 150, set 0: raised to 160, inside the frame',
        f8, base_args(8000, '-f', '200', '-l', '150', '-k', '0', '-m'))
    g16 = pair(16000, 8 * 320)
    add('geo_f320_l256_full', 'window inside the frame: fft_start 32, set 0', g16,
        base_args(16000, '-f', '320', '-l', '256', '-k', '0'))
    add('geo_f320_l256_compact', 'window inside the frame: fft_start 32, set 0', g16,
        base_args(16000, '-f', '320', '-l', '256', '-k', '0', '-m'))
    big = pair(16000, 1888 + 6 * 320 + 5)
    add('geo_f320_l4096_full', 'window 4096 on 320-sample frames: pre-read 1888', big,
        base_args(16000, '-f', '320', '-l', '4096', '-k', '0'))
    add('geo_f320_l4096_compact', 'window 4096 on 320-sample frames: pre-read 1888', big,
        base_args(16000, '-f', '320', '-l', '4096', '-k', '0', '-m'))
    huge = pair(8000, 4 * 4096 + 100, frame_len=4096)
    add('cli_f5000', '-f 5000: warning without line end, l_frame = l_fft = 4096', huge,
        base_args(8000, '-f', '5000', '-k', '0', '-m'))
    add('cli_f70000', '-f 70000 (16-bit 4464): warning, 4096', huge,
        ['-f', '70000'] + base_args(8000, '-k', '2', '-m'))

    # signal content
    ref16 = reference(16000, 8 * 320)
    add('ident_full', 'identical files: ratios 1 (+0.000043 dB), set 0', 
        {'ref.pcm': pcm(ref16), 'proc.pcm': pcm(ref16)}, base_args(16000, '-k', '0'))
    add('ident_compact', 'identical files: LSD 0', 
        {'ref.pcm': pcm(ref16), 'proc.pcm': pcm(ref16)}, base_args(16000, '-k', '0', '-m'))
    # no silent frame here, so every bin power lies far above the 0.00001 floor
    loud = reference(8000, 10 * 160, envelope=(1.0, 0.5, 1.8, 0.2, 1.0, 3.5, 0.7))
    even = [clip16(2 * int(round(v / 2.0))) for v in loud]
    even = [v if v != 32767 else 32766 for v in even]
    half = {'ref.pcm': pcm(even), 'proc.pcm': pcm([v // 2 for v in even])}
    add('half_amp_full', 'evaluated = reference / 2: ratios about -6.02 dB', half,
        base_args(8000, '-k', '0'))
    add('half_amp_compact', 'evaluated = reference / 2: LSD about 6.0206*10/10.01', half,
        base_args(8000, '-k', '0', '-m'))
    zeros = [0] * (6 * 160)
    silent = {'ref.pcm': pcm(zeros), 'proc.pcm': pcm(zeros)}
    add('silent_both_full', 'both silent: floors, ratio exactly 1', silent,
        base_args(8000, '-k', '0'))
    add('silent_both_compact', 'both silent: SNR 0.00, LSD 0', silent,
        base_args(8000, '-k', '0', '-m'))
    sil_eval = {'ref.pcm': pcm(reference(8000, 6 * 160)), 'proc.pcm': pcm(zeros)}
    add('silent_eval_full', 'evaluated silent: eval sums at the floor', sil_eval,
        base_args(8000, '-k', '0'))
    add('silent_eval_compact', 'evaluated silent', sil_eval, base_args(8000, '-k', '0', '-m'))

    # VAD and mask (16000 Hz, 8 frames)
    def with_extra(name, data):
        d = dict(g16)
        d[name] = data
        return d

    vad_mixed = with_extra('flags.vad', pcm([0, 5, -1, 1, 0, 2, 0, -7, 0, 0]))
    add('vad_mixed_full', 'VAD flags 0,5,-1,...: "Only ACTIVE", longer VAD file', vad_mixed,
        base_args(16000, '-k', '0', '-v', 'flags.vad'))
    add('vad_mixed_compact', 'VAD flags do not change the compact measures', vad_mixed,
        base_args(16000, '-v', 'flags.vad', '-k', '0', '-m'))
    add('vad_zeros_full', 'all VAD flags 0: no band lines',
        with_extra('flags.vad', pcm([0] * 8)), base_args(16000, '-v', 'flags.vad'))
    add('vad_exact_full', 'VAD exactly one flag per frame',
        with_extra('flags.vad', pcm([1, 1, 3, 1, -2, 1, 1, 9])),
        base_args(16000, '-k', '3', '-v', 'flags.vad'))
    add('vad_short', 'VAD one flag short: warning at the last frame, status 1',
        with_extra('flags.vad', pcm([1] * 7)), base_args(16000, '-v', 'flags.vad'))
    mask = with_extra('sel.msk', pcm(mask_values(320, [1, 0, 2, -1, 1, 1, 0, 1])))
    add('mask_mixed_full', 'mask firsts 1,0,2,-1,1,1,0,1: five measured frames', mask,
        base_args(16000, '-k', '0', '-s', 'sel.msk'))
    add('mask_mixed_compact', 'mask firsts 1,0,2,-1,...: measured_frames 5.01', mask,
        base_args(16000, '-s', 'sel.msk', '-k', '0', '-m'))
    add('mask_short', 'mask one frame short: two-line warning, status 1',
        with_extra('sel.msk', pcm(mask_values(320, [1] * 7) + [1] * 100)),
        base_args(16000, '-s', 'sel.msk'))
    vm = dict(g16)
    vm['flags.vad'] = pcm([1, 0, 1, 1, 0, 1, 1, 1])
    vm['sel.msk'] = pcm(mask_values(320, [1, 1, 0, 1, 1, 5, 1, 1]))
    add('vad_mask_full', 'VAD and mask together', vm,
        base_args(16000, '-k', '2', '-v', 'flags.vad', '-s', 'sel.msk'))

    # start and stop bands
    for name, what, more in (
            ('b5', 'start band 5: list from band 5 (510 Hz)', ['-b', '5']),
            ('c10', 'stop band 10: LSD over bands 0..10', ['-c', '10']),
            ('b5_c3', 'start above stop: no LSD band walked', ['-b', '5', '-c', '3']),
            ('b22', 'start band 22 (edge 21 clamped to 8000): empty walks', ['-b', '22'])):
        add('r16000_k0_%s_full' % name, what, g16, base_args(16000, '-k', '0', *more))
        add('r16000_k0_%s_compact' % name, what, g16, base_args(16000, '-k', '0', *more, '-m'))
    add('r16000_k2_b2_c3_full', 'set 2, bands 2..3', g16,
        base_args(16000, '-k', '2', '-b', '2', '-c', '3'))
    add('r16000_k2_b2_c3_compact', 'set 2, bands 2..3', g16,
        base_args(16000, '-k', '2', '-b', '2', '-c', '3', '-m'))
    add('r8000_k1_b24_full', 'set 1, start band 24 (zero entries): no band line', f8,
        base_args(8000, '-b', '24'))
    add('r8000_k1_b24_compact', 'set 1, start band 24: one empty band, LSD 0', f8,
        base_args(8000, '-b', '24', '-m'))
    add('r8000_k1_b1_compact', 'set 1, start band 1 after the 4000 Hz edge: cursor past n/2',
        f8, base_args(8000, '-b', '1', '-m'))

    # signal lengths
    add('len_eval_longer', 'evaluated longer: 6 frames from the reference',
        {'ref.pcm': pcm(reference(8000, 6 * 160 + 50)),
         'proc.pcm': pcm(processed(8000, 9 * 160))}, base_args(8000, '-k', '0', '-m'))
    add('len_ref_longer', 'reference longer: 5 frames from the evaluated',
        {'ref.pcm': pcm(reference(8000, 9 * 160)),
         'proc.pcm': pcm(processed(8000, 5 * 160 + 159))}, base_args(8000, '-k', '0'))
    add('odd_bytes', 'odd byte counts, 7 whole frames',
        {'ref.pcm': pcm(reference(8000, 7 * 160), b'\x11'),
         'proc.pcm': pcm(processed(8000, 7 * 160 + 1), b'\x22')},
        base_args(8000, '-k', '0', '-m'))
    add('odd_bytes_preread', 'odd byte counts with pre-read 48: 6 frames',
        {'ref.pcm': pcm(reference(8000, 48 + 6 * 160), b'\x01'),
         'proc.pcm': pcm(processed(8000, 48 + 7 * 160 - 1), b'\x02')},
        base_args(8000, '-l', '256', '-k', '0', '-m'))
    pre_only = {'ref.pcm': pcm(reference(8000, 48 + 159)),
                'proc.pcm': pcm(processed(8000, 48 + 200))}
    add('preread_only_full', 'pre-read but no whole frame: report without frames', pre_only,
        base_args(8000, '-l', '256'))
    add('preread_only_compact', 'pre-read but no whole frame: 0.00, 0.000000, 0.000000',
        pre_only, base_args(8000, '-l', '256', '-m'))
    add('no_frames_compact', 'evaluated file empty, no pre-read: report without frames',
        {'ref.pcm': pcm(reference(8000, 300)), 'proc.pcm': b''}, base_args(8000, '-m'))
    add('short_preread_ref', 'reference shorter than the pre-read: status 1',
        {'ref.pcm': pcm(reference(8000, 47)), 'proc.pcm': pcm(processed(8000, 400))},
        base_args(8000, '-l', '256'))
    add('short_preread_eval', 'evaluated shorter than the pre-read (odd bytes): status 1',
        {'ref.pcm': pcm(reference(8000, 400)), 'proc.pcm': pcm(processed(8000, 47), b'\x05')},
        base_args(8000, '-l', '256'))

    # command line
    small = pair(8000, 3 * 160)
    usage_cases = (
        ('cli_no_args', 'no arguments: usage, status 2', []),
        ('cli_three_args', 'fewer than 5 arguments with the name', ['-i', 'ref.pcm', '-m']),
        ('cli_r44100', 'unsupported rate: message and usage', base_args(44100)),
        ('cli_r0', 'rate 0: message and usage', base_args(0)),
        ('cli_r_text', 'rate without a number: 0.00, message and usage', base_args('fast')),
        ('cli_no_r', 'no -r: usage only', base_args(8000)[:6] + ['-m']),
        ('cli_no_t_bad_r', 'no -t and rate 44100: usage only',
         ['-i', 'ref.pcm', '-o', 'proc.pcm', '-r', '44100']),
        ('cli_k4', '-k 4: Invalid Set Chosen, status 2', base_args(8000, '-k', '4')),
        ('cli_k_minus1', '-k -1 stops before later options', ['-k', '-1'] + base_args(8000)),
        ('cli_b_minus3', '-b -3 taken as value, refused after the loop',
         base_args(8000, '-b', '-3')),
        ('cli_c25', 'stop band 25 refused after the loop', base_args(8000, '-c', '25')),
        ('cli_f_minus3', '"Frame = -3 samples" then usage', base_args(8000, '-f', '-3')),
        ('cli_l40000', '-l 40000 is -25536 as 16 bits: echo then usage',
         base_args(8000, '-l', '40000')),
        ('cli_unknown_x', 'option -x: usage after earlier echoes', base_args(8000, '-x')),
        ('cli_lone_dash', 'a lone "-": usage', ['-i', 'ref.pcm', '-', '-o', 'proc.pcm']),
        ('cli_no_dash', 'a plain word where an option is expected', base_args(8000, 'extra')),
        ('cli_missing_value', 'value missing after the last option', base_args(8000, '-k')),
        ('cli_empty_i', 'empty -i value: usage', ['-i', '', '-o', 'proc.pcm', '-t', 'results.txt']),
        ('cli_empty_v', 'empty -v value: usage', base_args(8000, '-v', '')),
    )
    for name, what, args in usage_cases:
        add(name, what, small, args)
    for name, what, args in (
            ('cli_empty_s', 'empty -s value fails to open: status 1', base_args(8000, '-s', '')),
            ('cli_open_ref', 'missing reference file: status 1',
             ['-i', 'missing.pcm', '-o', 'proc.pcm', '-t', 'results.txt', '-r', '8000']),
            ('cli_open_eval', 'missing evaluated file after echoes',
             ['-i', 'ref.pcm', '-r', '8000', '-o', 'nothing.pcm', '-t', 'results.txt']),
            ('cli_open_vad', 'missing VAD file', base_args(8000, '-v', 'none.vad')),
            ('cli_open_results', 'results file in a missing folder',
             ['-i', 'ref.pcm', '-o', 'proc.pcm', '-t', 'nodir/results.txt', '-r', '8000']),
            ('cli_open_dir', 'reference names a folder', ['-i', '.', '-o', 'proc.pcm', '-t',
                                                        'results.txt', '-r', '8000'])):
        add(name, what, small, args)
    add('cli_w500', '-w 500: maximum warning, run goes on', f8, base_args(8000, '-w', '500', '-m'))
    add('cli_w5', '-w 5 and -w none: minimum warnings; -w 20 silent', f8,
        base_args(8000, '-w', '5', '-w', 'none', '-w', '20', '-w', '200'))
    add('cli_repeated', 'repeated options, echoes in order, last wins', f8,
        ['-i', 'proc.pcm', '-o', 'ref.pcm', '-r', '16000', '-i', 'ref.pcm', '-o', 'proc.pcm',
         '-t', 'results.txt', '-r', '8000', '-k', '3', '-k', '0', '-m', '-m', '-f', '0',
         '-l', '0', '-t', 'results.txt', '-b', '9', '-b', '0'])
    add('cli_long_letters', '-input style letters (-mode is -m)', f8,
        ['-input', 'ref.pcm', '-output', 'proc.pcm', '-txt', 'results.txt', '-rate', '8000',
         '-kset', '2', '-mode'])
    add('cli_f65536', '-f 65536 is 0: default 160 samples', f8,
        base_args(8000, '-f', '65536', '-k', '0', '-m'))
    add('cli_r8000_0001', '-r 8000.0001 rounds to 8000 and is accepted', f8,
        base_args('8000.0001', '-m'))
    add('cli_k_text', '-k without digits selects set 0', f8, base_args(8000, '-k', 'abc'))
    return cases


# ---------------------------------------------------------------------------
# writing

def write_bytes(path, data):
    with open(path, 'wb') as fh:
        fh.write(data)


def clear_case_dir(path):
    for name in os.listdir(path):
        p = os.path.join(path, name)
        if os.path.isfile(p):
            os.remove(p)


def model_run(case_dir_and_args):
    d, args = case_dir_and_args
    return bandlvl_model.run(['bandlvl'] + args, d)


def write_cases(runs_dir, jobs):
    cases = build_cases()
    names = [c[0] for c in cases]
    assert len(set(names)) == len(names), 'duplicate case names'
    os.makedirs(runs_dir, exist_ok=True)
    # drop generated case directories that are no longer in the table
    for name in os.listdir(runs_dir):
        p = os.path.join(runs_dir, name)
        if name not in names and os.path.isfile(os.path.join(p, 'args')):
            clear_case_dir(p)
            os.rmdir(p)
    runs = []
    for name, what, files, args in cases:
        d = os.path.join(runs_dir, name)
        os.makedirs(d, exist_ok=True)
        clear_case_dir(d)
        for fname, data in files.items():
            write_bytes(os.path.join(d, fname), data)
        write_bytes(os.path.join(d, 'args'), ''.join(a + '\n' for a in args).encode())
        runs.append((d, args))
    # The model's runs are independent of each other: one process each.
    if jobs > 1:
        with multiprocessing.Pool(jobs) as pool:
            outputs = pool.map(model_run, runs, chunksize=1)
    else:
        outputs = [model_run(r) for r in runs]
    total = 0
    index = []
    for (name, what, _, _), (d, _), (stdout, results, status) in zip(cases, runs, outputs):
        write_bytes(os.path.join(d, 'expected_stdout'), stdout)
        write_bytes(os.path.join(d, 'expected_results'), results)
        write_bytes(os.path.join(d, 'expected_status'), b'%d\n' % status)
        size = sum(os.path.getsize(os.path.join(d, f)) for f in os.listdir(d))
        total += size
        index.append('%-28s %d  %s' % (name, status, what))
    write_bytes(os.path.join(runs_dir, 'CASES.txt'),
                ('# case, expected status, what it covers (written by make_runs.py)\n'
                 + '\n'.join(index) + '\n').encode())
    return len(cases), total


def files_below(top):
    """The files below a folder, by their paths relative to it."""
    return {os.path.relpath(os.path.join(d, n), top)
            for d, _, names in os.walk(top) for n in names}


def differences(fresh, committed):
    """The files that differ, or exist on one side only, below the two folders."""
    fresh_files, committed_files = files_below(fresh), files_below(committed)
    found = ['%s (only in the fresh cases)' % f for f in sorted(fresh_files - committed_files)]
    found += ['%s (only in the committed cases)' % f for f in sorted(committed_files - fresh_files)]
    for f in sorted(fresh_files & committed_files):
        if not filecmp.cmp(os.path.join(fresh, f), os.path.join(committed, f), shallow=False):
            found.append('%s (differs)' % f)
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description='Writes the whole-run cases of bandlvl.')
    parser.add_argument('--out', default=RUNS_DIR, help='folder of the cases (default: %(default)s)')
    parser.add_argument('--check', action='store_true',
                        help='compare freshly made cases with those in --out instead of writing them')
    parser.add_argument('--jobs', type=int, default=min(6, os.cpu_count() or 1),
                        help='model runs at once (default: %(default)s)')
    args = parser.parse_args(argv)
    if not args.check:
        count, total = write_cases(args.out, args.jobs)
        print('%d cases, %d bytes in %s' % (count, total, args.out))
        return 0
    with tempfile.TemporaryDirectory() as fresh:
        count, _ = write_cases(fresh, args.jobs)
        found = differences(fresh, args.out)
    for line in found:
        print(line)
    if found:
        print('%d files of %s are not what make_runs.py writes: rerun it and commit the cases'
              % (len(found), args.out))
        return 1
    print('%d cases in %s are current' % (count, args.out))
    return 0


if __name__ == '__main__':
    sys.exit(main())
