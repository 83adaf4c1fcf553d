"""Benchmarks of the Python module (figures, not tests):
  threads   8 pairs measured by 8 threads at once against 1 thread doing all 8;
  overhead  one 10-minute pair through measure_files and measure against the
            command line on the same files.
Run from a build tree:
  PYTHONPATH=build/dev/python/package python3 python/benchmarks/bench_module.py \
      --binary build/dev/bandlvl
"""

import argparse
import os
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

import bandlvl


def signal_pair(fs, seconds, seed):
    rng = np.random.default_rng(seed)
    n = int(fs * seconds)
    t = np.arange(n) / fs
    ref = 5000 * np.sin(2 * np.pi * 440 * t) * (0.6 + 0.4 * np.sin(2 * np.pi * 0.7 * t)) + rng.normal(0, 900, n)
    out = 0.6 * ref + rng.normal(0, 400, n)
    to16 = lambda x: np.clip(np.round(x), -32768, 32767).astype(np.int16)
    return to16(ref), to16(out)


def best_of(repeats, work):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def threads(fs, seconds, repeats, settings):
    pairs = [signal_pair(fs, seconds, seed) for seed in range(8)]
    one = lambda: [bandlvl.measure(r, o, fs, **settings) for r, o in pairs]
    with ThreadPoolExecutor(8) as pool:
        eight = lambda: list(pool.map(lambda p: bandlvl.measure(*p, fs, **settings), pairs))
        eight()
        t8 = best_of(repeats, eight)
    t1 = best_of(repeats, one)
    print(f"threads: 8 pairs of {seconds:g} s at {fs} Hz: 1 thread {t1:.3f} s, 8 threads {t8:.3f} s, "
          f"speed-up {t1 / t8:.2f}x")


def overhead(binary, fs, minutes, repeats, settings):
    ref, out = signal_pair(fs, minutes * 60, seed=42)
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        r, o = folder / "reference.pcm", folder / "processed.pcm"
        ref.astype("<i2").tofile(r)
        out.astype("<i2").tofile(o)
        args = [binary, "-i", str(r), "-o", str(o), "-t", str(folder / "results.txt"), "-r", str(fs),
                "--quiet"]
        for option, key in [("-k", "band_set"), ("-f", "frame_length"), ("-l", "fft_length")]:
            if key in settings:
                args += [option, str(settings[key])]
        command_line = lambda: subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        files = lambda: bandlvl.measure_files(r, o, fs, **settings)
        arrays = lambda: bandlvl.measure(ref, out, fs, **settings)
        loaded = lambda: bandlvl.measure(np.fromfile(r, "<i2"), np.fromfile(o, "<i2"), fs, **settings)
        for work in (command_line, files, arrays):
            work()  # the files in the page cache, the code warm
        timings = {}
        for _ in range(repeats):  # interleaved, so that a busy moment hits every variant alike
            for name, work in [("command line", command_line), ("measure_files", files),
                               ("measure (arrays in memory)", arrays),
                               ("np.fromfile + measure", loaded)]:
                timings[name] = min(timings.get(name, float("inf")), best_of(1, work))
    base = timings["command line"]
    print(f"overhead: a {minutes:g}-minute pair at {fs} Hz, best of {repeats}:")
    for name, seconds in timings.items():
        print(f"  {name:28s} {seconds:.3f} s  {100 * (seconds / base - 1):+.1f} %")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.environ.get("BANDLVL_BINARY", "bandlvl"))
    parser.add_argument("--fs", type=int, default=16000)
    parser.add_argument("--band-set", type=int, default=0)
    parser.add_argument("--thread-seconds", type=float, default=60)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--only", choices=["threads", "overhead"])
    a = parser.parse_args()
    settings = dict(band_set=a.band_set)
    if a.only in (None, "threads"):
        threads(a.fs, a.thread_seconds, a.repeats, settings)
    if a.only in (None, "overhead"):
        overhead(a.binary, a.fs, a.minutes, a.repeats, settings)


if __name__ == "__main__":
    main()
