#!/usr/bin/env python3
"""Runs bandlvl on the two pairs of the README's "Reading the numbers":
examples/reference.pcm against itself with white noise added at a global SNR
of 10 dB, and against itself with every tenth 20 ms frame set to zero.

Run: python3 tools/reading_the_numbers.py build/release/bandlvl
Prints each compact line, and the mean distance of the silent frames.
"""

import math
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REFERENCE = os.path.join(HERE, '..', 'examples', 'reference.pcm')
FRAME = 320  # 20 ms at 16000 Hz


def read_pcm(path):
    data = open(path, 'rb').read()
    return list(struct.unpack('<%dh' % (len(data) // 2), data))


def write_pcm(path, samples):
    with open(path, 'wb') as f:
        f.write(struct.pack('<%dh' % len(samples), *samples))


def with_noise(x, snr_db, seed=1):
    rng = random.Random(seed)
    noise = [rng.gauss(0.0, 1.0) for _ in x]
    gain = math.sqrt(sum(v * v for v in x) / sum(w * w for w in noise) / 10 ** (snr_db / 10))
    return [max(-32768, min(32767, round(v + gain * w))) for v, w in zip(x, noise)]


def with_gaps(x, every=10):
    y = list(x)
    for start in range(0, len(y) - FRAME + 1, every * FRAME):
        y[start:start + FRAME] = [0] * FRAME
    return y


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build/release/bandlvl')
    x = read_pcm(REFERENCE)
    with tempfile.TemporaryDirectory() as work:
        write_pcm(os.path.join(work, 'reference.pcm'), x)
        noisy = with_noise(x, 10.0)
        error = sum((a - b) ** 2 for a, b in zip(x, noisy))
        print('global SNR of the noisy copy: %.2f dB' % (10 * math.log10(sum(v * v for v in x) / error)))
        write_pcm(os.path.join(work, 'noisy.pcm'), noisy)
        write_pcm(os.path.join(work, 'gaps.pcm'), with_gaps(x))
        for name in ('noisy.pcm', 'gaps.pcm'):
            subprocess.run([binary, '-i', 'reference.pcm', '-o', name, '-t', 'results.txt', '-r', '16000', '-m',
                            '--quiet', '--frames', 'frames.csv'], cwd=work, check=True)
            line = open(os.path.join(work, 'results.txt')).read().splitlines()[-1]
            print('%-10s %s' % (name, line))
        rows = [r.split(',') for r in open(os.path.join(work, 'frames.csv')).read().splitlines()[1:]]
        silent = [float(r[7]) for r in rows if int(r[0]) % 10 == 0]
        print('silent frames: %d of %d, mean distance %.1f dB' % (len(silent), len(rows), sum(silent) / len(silent)))


if __name__ == '__main__':
    main()
