#!/usr/bin/env python3
"""Checks of the reference model against hand-worked values.  Run: python3 check_model.py
Prints one line per failed check and a closing 'N passed, N failed' line."""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bandlvl_model as bm  # noqa: E402

passed = 0
failed = 0


def check(name, ok, detail=''):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print('FAIL %s %s' % (name, detail))


def close(a, b, tol):
    return abs(a - b) <= tol


def fft(values):
    n = len(values)
    m = int(round(math.log(n, 2)))
    x = [bm.f32(v) for v in values]
    bm.real_fft(x, n, m)
    return x


def seq_close(a, b, tol):
    return len(a) == len(b) and all(close(p, q, tol) for p, q in zip(a, b))


# --- real FFT --------------------------------------------------------------
check('fft n=2', fft([3, 5]) == [8, -2])
check('fft n=4 sign', fft([0, 1, 0, 0]) == [1, 0, -1, -1], fft([0, 1, 0, 0]))
check('fft n=4 ramp', fft([1, 2, 3, 4]) == [10, -2, -2, 2], fft([1, 2, 3, 4]))
check('fft n=8 ramp', seq_close(fft([1, 2, 3, 4, 5, 6, 7, 8]),
                                [36, -4, -4, -4, -4, 1.656854, 4, 9.656854], 2e-6),
      fft([1, 2, 3, 4, 5, 6, 7, 8]))
for n in (4, 8, 16, 256, 4096):
    x = fft([1] + [0] * (n - 1))
    check('impulse n=%d' % n, x == [1.0] * (n // 2 + 1) + [0.0] * (n // 2 - 1))
    x = fft([7] * n)
    check('constant n=%d' % n, x[0] == 7 * n and all(v == 0 for v in x[1:]))
    x = fft([math.sin(2 * math.pi * t / n) for t in range(n)])
    check('sine n=%d' % n, close(x[n - 1], -n / 2, 1e-3 * n)
          and all(abs(v) < 1e-4 * n for v in x[:n - 1]))
    x = fft([math.cos(2 * math.pi * t / n) for t in range(n)])
    check('cosine n=%d' % n, close(x[1], n / 2, 1e-3 * n))


def dft_check(n, seed):
    """Packed output against a direct DFT in double precision."""
    state = seed
    vals = []
    for _ in range(n):
        state = (state * 1103515245 + 12345) & 0x7fffffff
        vals.append(float((state >> 8) % 20001 - 10000))
    x = fft(vals)
    worst = 0.0
    for k in range(n // 2 + 1):
        re = sum(v * math.cos(2 * math.pi * k * t / n) for t, v in enumerate(vals))
        im = -sum(v * math.sin(2 * math.pi * k * t / n) for t, v in enumerate(vals))
        worst = max(worst, abs(x[k] - re))
        if 0 < k < n // 2:
            worst = max(worst, abs(x[n - k] - im))
    scale = 10000.0 * n
    return worst / scale


for n in (4, 8, 32, 128, 512):
    err = dft_check(n, n)
    check('dft n=%d' % n, err < 1e-5, err)

# --- window ------------------------------------------------------------------
w = bm.make_hamming_window(4)[:4]
check('window 4', seq_close(w, [0.08, 0.77, 0.77, 0.08], 1e-6), w)
w = bm.make_hamming_window(5)[:5]
check('window 5', seq_close(w, [0.08, 0.54, 1.0, 0.54, 0.08], 1e-6), w)
for n in (4, 5, 160, 255, 256, 320, 960, 4096):
    w = bm.make_hamming_window(n)
    check('window first %d' % n, '%.7g' % w[0] == '0.08000001', repr(w[0]))
w = bm.make_hamming_window(160)
check('window 160 not mirrored bit for bit', any(w[i] != w[159 - i] for i in range(80)))

# --- transform size ------------------------------------------------------------
for l_fft, m, n in ((160, 8, 256), (256, 8, 256), (257, 9, 512), (4, 2, 4), (5, 3, 8),
                    (2049, 12, 4096), (3000, 12, 4096), (4096, 12, 4096), (2048, 11, 2048)):
    got = bm.choose_fft_size(l_fft, 8000.0)
    check('fft size %d' % l_fft, got[:2] == (m, n), got)
for l_fft in range(2, 4097):
    m, n, _ = bm.choose_fft_size(l_fft, 8000.0)
    if not (n >= l_fft and n // 2 < l_fft):
        check('fft size smallest power %d' % l_fft, False, (m, n))
for fs, l, n, hz in ((8000, 160, 256, 31.25), (16000, 320, 512, 31.25),
                     (32000, 640, 1024, 31.25), (48000, 960, 1024, 46.875)):
    got = bm.choose_fft_size(l, float(fs))
    check('default size %d' % fs, got[1:] == (n, hz), got)

# --- geometry --------------------------------------------------------------------
g = bm.geometry(160, 256)
check('geometry 160/256', (g['analysis_len'], g['frame_offset'], g['n_carry'], g['frame_start'],
                           g['fft_start'], g['pre_read_len']) == (256, 48, 96, 48, 0, 48), g)
g = bm.geometry(160, 255)
check('geometry 160/255', (g['frame_offset'], g['n_carry'], g['pre_read_len']) == (47, 95, 48), g)
g = bm.geometry(320, 256)
check('geometry 320/256', (g['n_carry'], g['frame_offset'], g['frame_start'], g['fft_start'])
      == (0, -32, 0, 32), g)
g = bm.geometry(160, 159)
check('geometry 160/159', (g['frame_offset'], g['n_carry']) == (0, 0), g)

# --- band sets -------------------------------------------------------------------
out = []
edges, l = bm.select_band_set(0, 8000.0, 160, out)
check('set 0 at 8000 clamp', edges[16] == 3700 and all(e == 4000 for e in edges[17:]) and not out)
edges, l = bm.select_band_set(0, 16000.0, 320, out)
check('set 0 at 16000 clamp', edges[20] == 7700 and all(e == 8000 for e in edges[21:]))
edges, l = bm.select_band_set(0, 32000.0, 640, out)
check('set 0 at 32000 clamp', edges[23] == 15500 and edges[24] == 16000)
edges, l = bm.select_band_set(1, 8000.0, 160, out)
check('set 1 at 8000 clamp', edges[:4] == [4000] * 4 and edges[4:] == [0] * 21)
edges, l = bm.select_band_set(3, 32000.0, 640, out)
check('set 3 at 32000 clamp', edges[5] == 16000 and edges[6] == 16000)
for lf, want in ((128, 160), (150, 160), (200, 200), (4096, 4096)):
    out = []
    edges, l = bm.select_band_set(0, 8000.0, lf, out)
    msg = (["Warning!!: l_fft too short, (unsufficient frequency resolution)\n",
            "\t\tl_fft set to the length of 160 samples\n\n"] if want != lf else [])
    check('l_fft raise %d' % lf, l == want and out == msg, (l, out))
for fs, lim in ((8000, 4), (16000, 8), (32000, 16), (48000, 24)):
    out = []
    _, l = bm.select_band_set(1, float(fs), lim - 1, out)
    _, l2 = bm.select_band_set(1, float(fs), lim, [])
    check('set 1 raise at %d' % fs, l == lim and len(out) == 2 and l2 == lim)
for fs in (8000, 16000, 32000, 48000):
    for s in range(4):
        out = []
        bm.select_band_set(s, float(fs), int(fs / 50), out)
        check('no raise at defaults %d set %d' % (fs, s), out == [])
_, l = bm.select_band_set(0, 48000.0, 10, [])
check('largest raise 960', l == 960)

# --- extended rates -----------------------------------------------------------------
# Clamps worked by hand: Fs/2 is 5512.5, 6000, 11025, 12000 and 22050 Hz.
for fs, kept, first_clamped in ((11025, 5300, 19), (12000, 5300, 19), (22050, 9500, 22),
                                (24000, 12000, 23), (44100, 15500, 24)):
    edges, _ = bm.select_band_set(0, float(fs), 1024, [])
    check('set 0 at %d clamp' % fs, edges[first_clamped - 1] == kept
          and all(e == fs / 2 for e in edges[first_clamped:]), edges)
edges, _ = bm.select_band_set(1, 11025.0, 221, [])
check('set 1 at 11025 clamp', edges[:4] == [4000, 5512.5, 5512.5, 5512.5], edges[:4])
# 2 Fs / 100 is 220.5 at 11025 Hz: the raised window is 220, 2 Fs / 220 > 100.
for fs, raised in ((11025, 220), (12000, 240), (22050, 441), (24000, 480), (44100, 882)):
    out = []
    _, l = bm.select_band_set(0, float(fs), 64, out)
    check('raise at %d' % fs, l == raised and len(out) == 2, (l, out))
    out = []
    l_frame = int(fs / 50.0 + 0.5)
    bm.select_band_set(0, float(fs), l_frame, out)
    check('no raise at the default %d at %d' % (l_frame, fs), out == [])
for fs, l_frame, n, hz in ((11025, 221, 256, 43.06640625), (12000, 240, 256, 46.875),
                           (22050, 441, 512, 43.06640625), (24000, 480, 512, 46.875),
                           (44100, 882, 1024, 43.06640625)):
    got = bm.choose_fft_size(l_frame, float(fs))
    check('default size %d' % fs, got[1:] == (n, hz) and int(fs / 50.0 + 0.5) == l_frame, got)
# 11025 = 3^2 5^2 7^2 needs 14 bits: k * 11025 / 4096 is a single only for odd
# k below 2^24 / 11025 = 1521.7, and the walk of a 4096-point transform reaches 2049.
check('11025 bin 1521 of 4096 exact', bm.f32(1521 * 11025 / 4096) == 1521 * 11025 / 4096)
check('11025 bin 1523 of 4096 not exact', bm.f32(1523 * 11025 / 4096) != 1523 * 11025 / 4096)
for fs, longest in ((8000, 4096), (11025, 2048), (12000, 4096), (16000, 4096), (22050, 2048),
                    (24000, 4096), (32000, 4096), (44100, 2048), (48000, 4096)):
    check('longest exact window %d' % fs, bm.longest_exact_window(float(fs)) == longest)
check('4096 at 44100 not exact', not bm.bin_frequencies_exact(44100.0, 4096))
check('2048 at 44100 exact', bm.bin_frequencies_exact(44100.0, 2048))
# --extended-rates stays in the echoed command line, also when it comes first;
# as the value of a short option it is that value.
check('split long options', bm._split_long_options(
    ['bandlvl', '--extended-rates', '-t', '--extended-rates', '-r', '44100'])
      == (['bandlvl', '-t', '--extended-rates', '-r', '44100'], True))

# --- bin walks ---------------------------------------------------------------------


def band_walk(fs, set_index, start_band=0, stop_band=24, l_fft=None):
    """Returns ({band: [bins]} of the band energy walk, {band: [bins]} of the LSD walk,
    LSD walked bands)."""
    fs = float(fs)
    if l_fft is None:
        l_fft = int(fs / 50)
    edges, l_fft = bm.select_band_set(set_index, fs, l_fft, [])
    m, n, hz = bm.choose_fft_size(l_fft, fs)
    spectrum = [0.0] * 4096
    acc = bm.Accumulators()
    trace = []
    cur = bm.start_bin_cursor(start_band, edges, hz)
    bm.measure_band_energies(spectrum, spectrum, cur, edges, hz, l_fft, n, start_band, acc, trace)
    energy = {}
    for b, k in trace:
        energy.setdefault(b, []).append(k)
    trace = []
    bm.measure_lsd(spectrum, spectrum, n, hz, cur, edges, start_band, stop_band, acc, trace)
    lsd = {}
    walked = []
    for t in trace:
        if t[0] == 'bin':
            lsd.setdefault(t[1], []).append(t[2])
        else:
            walked.append(t[1])
    return energy, lsd, walked


e, l, walked = band_walk(8000, 0)
check('8000 set 0 band 0', e[0] == [1, 2, 3] and l[0] == [1, 2, 3])
check('8000 set 0 band 1', e[1] == [4, 5, 6])
check('8000 set 0 band 17', e[17] == list(range(119, 129)) and sorted(e) == list(range(18)))
check('8000 set 0 lsd', walked == list(range(18)) and sum(len(v) for v in l.values()) == 128
      and l[17][-1] == 128)
check('8000 set 0 edge bin 64', 64 in e[12] and 64 not in e.get(13, []))
e, l, walked = band_walk(8000, 0, start_band=5)
check('8000 set 0 start 5', l[5][0] == 17 and len(walked) == 13 and walked[0] == 5, walked)
check('8000 set 0 start 5 energies', min(e) == 5 and e[5][0] == 17)
e, l, walked = band_walk(8000, 0, stop_band=10)
allbins = sorted(k for v in l.values() for k in v)
check('8000 set 0 stop 10', walked == list(range(11)) and allbins == list(range(1, 48)))
e, l, walked = band_walk(8000, 1)
check('8000 set 1', e == {0: list(range(1, 129))} and walked == [0])
e, l, walked = band_walk(16000, 1)
check('16000 set 1', e == {0: list(range(1, 129)), 1: list(range(129, 257))})
e, l, walked = band_walk(48000, 0)
check('48000 set 0', len(walked) == 25 and sum(len(v) for v in l.values()) == 512
      and l[0] == [1, 2])
e, l, walked = band_walk(16000, 0)
check('16000 set 0', len(walked) == 22 and l[21][-1] == 256)
e, l, walked = band_walk(16000, 0, start_band=22)
check('16000 set 0 start 22', e == {} and walked == [])
e, l, walked = band_walk(8000, 1, start_band=10)
check('8000 set 1 start 10: cursor on bin 1, no bins', e == {} and l == {}
      and walked == list(range(10, 25)))
cur = bm.start_bin_cursor(1, bm.select_band_set(0, 8000.0, 160, [])[0], 31.25)
check('cursor start 1', (cur.k, cur.f) == (4, 125.0))
cur = bm.start_bin_cursor(5, bm.select_band_set(0, 8000.0, 160, [])[0], 31.25)
check('cursor start 5', (cur.k, cur.f) == (17, 531.25))

table = {0: (18, 22, 25, 25), 1: (1, 2, 3, 4), 2: (2, 4, 6, 7), 3: (2, 3, 6, 7)}
for s, counts in table.items():
    for fs, want in zip((8000, 16000, 32000, 48000), counts):
        for l_fft in (None, 4096, 300):
            e, l, walked = band_walk(fs, s, l_fft=l_fft)
            ok = (sorted(e) == list(range(want)) and all(len(v) >= 2 for v in e.values())
                  and max(k for v in e.values() for k in v) == bm.choose_fft_size(
                      bm.select_band_set(s, float(fs), l_fft or int(fs / 50), [])[1],
                      float(fs))[1] // 2)
            check('band count set %d fs %d l_fft %s' % (s, fs, l_fft), ok, sorted(e))

# --- level and SNR -------------------------------------------------------------------


def level_snr(r, e, n=160):
    acc = bm.Accumulators()
    snr, level = bm.measure_level_snr([float(r)] * n, [float(e)] * n, n, acc)
    return snr, level, acc


snr, level, acc = level_snr(1000, 1000)
check('const 1000 snr', '%.7g' % snr == '91.62727', snr)
check('const 1000 level', level == 60.0, level)
check('const 1000 sums', acc.level_sum == bm.f32(bm.F32_0_01 + 60.0)
      and '%.7g' % acc.level_snr_sum == '5497.636', acc.level_snr_sum)
snr, level, acc = level_snr(0, 0)
check('zeros', '%.7g' % snr == '-10.41345' and level == 0.0
      and acc.level_sum == bm.F32_0_01 and acc.level_snr_sum == 0.0, snr)
for e, want in ((500, '6.020611'), (-1000, '-6.020426'), (0, '4.34e-05')):
    snr, level, acc = level_snr(1000, e)
    got = '%.7g' % snr if e != 0 else '%.3g' % snr
    check('snr 1000 vs %d' % e, got == want and level == 60.0, snr)
snr, level, acc = level_snr(0, 1000)
check('ref zero', '%.7g' % snr == '-49.99997' and level == 0.0 and acc.level_snr_sum == 0.0, snr)
snr, level, acc = level_snr(1, 1)
check('const 1', '%.3g' % level == '0.000315' and '%.7g' % snr == '31.62754', (snr, level))

# --- band power example -------------------------------------------------------------
acc = bm.Accumulators()
spectrum = [0.0] * 4096
for k in (1, 2, 3):
    spectrum[k] = 80.0   # power 6400 per bin
edges = bm.select_band_set(0, 8000.0, 160, [])[0]
bm.measure_band_energies(spectrum, spectrum, bm.Cursor(1, 31.25), edges, 31.25, 160, 256, 0, acc)
check('band mean 1.0', acc.band_sum_ref[0] == 1.0, acc.band_sum_ref[0])
check('silent bands at floor', acc.band_sum_ref[1] == 0.029999999329447746)
acc = bm.Accumulators()
spectrum = [0.0] * 4096
spectrum[128] = 1000.0
bm.measure_band_energies(spectrum, spectrum, bm.Cursor(1, 31.25), edges, 31.25, 160, 256, 0, acc)
check('bin n/2 power twice its square',
      acc.band_sum_ref[17] == 4.0 / (160.0 * 160.0) * 2e6 / 10, acc.band_sum_ref[17])

# --- band-averaged equals bin-averaged with one band (set 1) ------------------------
mismatch = 0
trials = 300
state = 12345
for t in range(trials):
    ref = [0.0] * 4096
    ev = [0.0] * 4096
    for k in range(256):
        state = (state * 1103515245 + 12345) & 0x7fffffff
        ref[k] = bm.f32((state >> 4) % 100000 / 7.0)
        state = (state * 1103515245 + 12345) & 0x7fffffff
        ev[k] = bm.f32((state >> 4) % 100000 / 9.0)
    acc = bm.Accumulators()
    e1 = bm.select_band_set(1, 8000.0, 160, [])[0]
    lb, lband = bm.measure_lsd(ref, ev, 256, 31.25, bm.Cursor(1, 31.25), e1, 0, 24, acc)
    if lb != lband:
        mismatch += 1
# 128 bins: the band mean sq/128 is exact in single precision, so both distances agree
check('set 1 at 8000: band distance equals bin distance', mismatch == 0, mismatch)

# --- whole runs ------------------------------------------------------------------------
TMP = os.path.join('/tmp', 'bandlvl_check_%d' % os.getpid())
os.makedirs(TMP, exist_ok=True)


def put(name, samples, extra=b''):
    import struct
    with open(os.path.join(TMP, name), 'wb') as fh:
        fh.write(struct.pack('<%dh' % len(samples), *samples) + extra)


def whole_run(*args):
    return bm.run(['bandlvl', '-i', 'a.pcm', '-o', 'b.pcm', '-t', 'results.txt'] + list(args),
                  TMP)


# frame geometry: capture what the measures receive from a ramp signal
ramp = [(3 * t) % 20000 - 10000 for t in range(4000)]
put('a.pcm', ramp)
put('b.pcm', ramp)
for l_frame, l_fft in ((160, 256), (160, 255), (320, 256), (160, 159), (160, 160),
                       (160, 4096), (300, 1000)):
    seen_time = []
    seen_fft = []
    real_level, real_spectra = bm.measure_level_snr, bm.compute_spectra
    bm.measure_level_snr = lambda r, e, n, acc: seen_time.append(list(r))
    bm.compute_spectra = lambda r, e, *rest: seen_fft.append(list(r))
    try:
        so, res, st = whole_run('-r', '16000', '-f', str(l_frame), '-l', str(l_fft), '-m')
    finally:
        bm.measure_level_snr, bm.compute_spectra = real_level, real_spectra
    offset = bm.cdiv(l_fft - l_frame, 2)
    pre = max(l_fft - l_frame, 0) - max(offset, 0)
    frames = (4000 - pre) // l_frame if l_fft > l_frame else 4000 // l_frame
    ok = st == 0 and len(seen_time) == frames == len(seen_fft)
    for k in range(len(seen_time)):
        want_t = [float(v) for v in ramp[k * l_frame:(k + 1) * l_frame]]
        start = k * l_frame - offset
        want_f = [float(ramp[i]) if i >= 0 else 0.0 for i in range(start, start + l_fft)]
        ok = ok and seen_time[k] == want_t and seen_fft[k] == want_f
    check('frame geometry %d/%d' % (l_frame, l_fft), ok, (st, len(seen_time), frames))

# half amplitude: each frame 6.0206 dB, mean over 10 frames biased by the 0.01 start
loud = [((t * 7919) % 4001 - 2000) * 2 for t in range(1600)]
put('a.pcm', loud)
put('b.pcm', [v // 2 for v in loud])
so, res, st = whole_run('-r', '8000', '-k', '0', '-m')
parts = res.decode().split(',\t')
check('half amplitude run', st == 0 and close(float(parts[1]), 6.0206 * 10 / 10.01, 1e-4)
      and close(float(parts[2]), 6.0206 * 10 / 10.01, 1e-4), res)
so, res, st = whole_run('-r', '8000', '-k', '1')
check('half amplitude ratio', b'= -6.020426 dB ( -75.00%)' in res, res)

# the extended rates on the command line: refused without the option, and a
# window whose bin frequencies are not exact refused with it
so, res, st = whole_run('-r', '44100', '-m')
check('44100 without the option', st == 2 and so.endswith(
    b'Incorrect sampling frequency specified.\n\n' + bm.USAGE.encode()) and res == b'', so[-200:])
so, res, st = whole_run('--extended-rates', '-r', '44100', '-l', '4096', '-m')
check('44100 with -l 4096', st == 2 and so.endswith(
    b'l_fft is 4096, outside its range 1 .. 2048 at 44100 Hz: the bin frequencies of a 4096-point '
    b'transform are not exact in single precision\n') and res == b'', so[-200:])
so, res, st = whole_run('-r', '11025', '-k', '1', '--extended-rates')
check('11025 set 1', st == 0 and res.startswith(
    b'bandlvl -i a.pcm -o b.pcm -t results.txt -r 11025 -k 1 --extended-rates \n')
      and b'band  1 ( 4000 Hz -  5512 Hz)' in res and b'band  2' not in res, res)

# identical files
put('b.pcm', loud)
so, res, st = whole_run('-r', '8000', '-k', '0', '-m')
check('identical compact', res.endswith(b',\t0.000000,\t0.000000\n'), res)
so, res, st = whole_run('-r', '8000', '-k', '0')
lines = res.decode().split('\n')
check('identical ratios', len([x for x in lines if x.startswith('Ener')]) == 18
      and all(x.endswith('= +0.000043 dB (  +0.00%)') for x in lines if x.startswith('Ener')))
check('set 0 at 8000 last line', 'band 17 ( 3700 Hz -  4000 Hz)' in lines[-5], lines[-5])

# both silent, and no frame at all
put('a.pcm', [0] * 800)
put('b.pcm', [0] * 800)
so, res, st = whole_run('-r', '8000', '-m')
check('silent compact', res == b'  0.00,\t0.000000,\t0.000000\n', res)
put('b.pcm', [0] * 100, b'\x01')
so, res, st = whole_run('-r', '8000', '-m')
check('no frames compact', res == b'  0.00,\t0.000000,\t0.000000\n' and b'Frame:' not in so, res)
so, res, st = whole_run('-r', '8000')
check('no frames full', res.endswith(b'For all Frames\n' + bm.CLOSING_RULE.encode()), res)

# mask 1, 0, 1: two measured frames
put('a.pcm', loud[:480])
put('b.pcm', loud[:480])
put('m.msk', [1] * 160 + [0] * 160 + [1] * 160)
acc_seen = []
real = bm.format_report
bm.format_report = lambda argv, acc, *rest: acc_seen.append(acc.measured_frames) or ''
try:
    so, res, st = whole_run('-r', '8000', '-s', 'm.msk')
finally:
    bm.format_report = real
check('mask 1,0,1', acc_seen == [bm.f32(2.01)] and so.count(b' Frame:') == 3, acc_seen)

for name in os.listdir(TMP):
    os.remove(os.path.join(TMP, name))
os.rmdir(TMP)

print('%d passed, %d failed' % (passed, failed))
sys.exit(1 if failed else 0)
