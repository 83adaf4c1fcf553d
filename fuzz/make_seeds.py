#!/usr/bin/env python3
"""Writes the seed corpus of both fuzz targets into fuzz/corpus/ (the files are committed)."""
import math
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(here, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


# start_up: arguments separated by NUL bytes; the scratch folder holds a, b, e,
# w, s, h, x (files) and d (a folder).
command_lines = {
    'plain': ['-i', 'a', '-o', 'b', '-t', 't', '-r', '8000'],
    'all_options': ['-i', 'a', '-o', 'a', '-t', 't', '-r', '16000', '-v', 'a', '-s', 'b', '-f', '80', '-l', '128',
                    '-k', '0', '-b', '2', '-c', '20', '-w', '300', '-m'],
    'long_options': ['--quiet', '-i', 'a', '--json', 'j', '-o', 'b', '--frames', 'f', '-t', 't', '-r', '48000'],
    'sound': ['-input', 'w', '-output', 's', '-t', 't', '-r', '8000'],
    'bad_header': ['-i', 'h', '-o', 'x', '-t', 't', '-r', '8000'],
    'folder_and_missing': ['-i', 'a', '-o', 'd', '-t', 'nodir/t', '-r', '8000'],
    'short_window': ['-i', 'a', '-o', 'b', '-t', 't', '-r', '32000', '-k', '0', '-l', '7', '-f', '4097'],
    'refused': ['-i', 'e', '-o', 'e', '-t', 'e', '-r', '44100', '-k', '-1'],
}
for name, args in command_lines.items():
    write('start_up', name, b'\0'.join(a.encode() for a in args))


# whole_run: a 16-byte header, a file name suffix, then the reference, evaluated
# and VAD bytes and the mask (see fuzz_whole_run.cpp).
def pcm(values):
    return b''.join(struct.pack('<h', max(-32768, min(32767, int(v)))) for v in values)


def tone(n, amplitude, hz, rate, seed):
    state = seed
    out = []
    for i in range(n):
        state = (state * 1103515245 + 12345) & 0xffffffff
        noise = ((state >> 16) & 0x7fff) / 16384.0 - 1.0
        out.append(amplitude * (math.sin(2 * math.pi * hz * i / rate) + 0.2 * noise))
    return out


def whole_run(rate_index, l_frame, l_fft, band_set, start, stop, flags, ref, ev, vad, mask, suffix=b''):
    header = struct.pack('<BhhBBBBHHHB', rate_index, l_frame, l_fft, band_set, start + 1, stop + 1, flags,
                         len(ref), len(ev), len(vad), len(suffix))
    return header + suffix + ref + ev + vad + mask


def wav(samples, rate, channels=1):
    data = pcm(samples)
    fmt = struct.pack('<HHIIHH', 1, channels, rate, rate * channels * 2, channels * 2, 16)
    return (b'RIFF' + struct.pack('<I', 36 + len(data)) + b'WAVEfmt ' + struct.pack('<I', 16) + fmt + b'data' +
            struct.pack('<I', len(data)) + data)


ref8 = pcm(tone(1600, 8000, 440, 8000, 1))
eval8 = pcm(tone(1600, 4000, 440, 8000, 2))
seeds = {
    'default_lengths': whole_run(0, 0, 0, 1, 0, 24, 128, ref8, eval8, b'', b''),
    'per_band_set0': whole_run(0, 160, 256, 0, 0, 24, 0, ref8, eval8, b'', b''),
    'compact_vad_mask': whole_run(0, 160, 160, 2, 1, 20, 1 | 2 | 4, ref8, eval8, pcm([1, 0, 5, 1, 1, 0, 1, 1, 1, 1]),
                                  pcm(([1] * 160 + [0] * 160) * 5)),
    'identical': whole_run(1, 100, 300, 3, 0, 24, 8 | 32 | 64, pcm(tone(3200, 12000, 1000, 16000, 3)), b'', b'', b'',
                           ' "\\ é'.encode()),
    'json_per_band': whole_run(0, 160, 160, 0, 2, 24, 2 | 32, ref8, eval8, pcm([1, 0] * 5), b'', b'\t\xc3\xa9x'),
    'short_frames_long_window': whole_run(2, 20, 1000, 0, 5, 10, 16, pcm(tone(2000, 3000, 3000, 32000, 4)),
                                          pcm(tone(2000, 3000, 3000, 32000, 5)), b'', b''),
    'pre_read_short': whole_run(3, 960, 4096, 1, 0, 24, 0, pcm([100] * 1000), pcm([90] * 1000), b'', b''),
    'vad_short': whole_run(0, 80, 80, 1, 0, 3, 2, ref8, eval8, pcm([1] * 3), b''),
    'wav_files': whole_run(0, 0, 0, 0, 0, 24, 128, wav(tone(1600, 8000, 440, 8000, 6), 8000),
                           wav(tone(1600, 3000, 440, 8000, 7), 8000), b'', b''),
    'wav_stereo_wrong_rate': whole_run(1, 0, 0, 1, 0, 24, 128, wav(tone(800, 8000, 440, 44100, 8), 44100, 2),
                                       pcm(tone(1600, 3000, 440, 16000, 9)), b'', b''),
    'odd_bytes': whole_run(0, 160, 160, 1, 0, 24, 4, ref8[:641], eval8[:999], b'', b'\x01'),
}
for name, data in seeds.items():
    write('whole_run', name, data)
