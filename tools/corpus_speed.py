#!/usr/bin/env python3
"""Speed of bandlvl-corpus against one bandlvl process per pair.

Makes 60 one-minute pairs at 16000 Hz (pieces of a few generated signals, as
headerless PCM, kept in the work folder for later runs), then times

  bandlvl-corpus -j 1,  bandlvl-corpus -j N,  xargs -P N bandlvl ... --json

over the same pairs (each the best of --repeat runs), checks that the three give
the same values, and prints the pairs per second of each.

    /usr/bin/python3 tools/corpus_speed.py --bandlvl build/release/bandlvl \
        --corpus build/release/bandlvl-corpus --jobs 12
"""

import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "corpus"))
from corpus_fixtures import signal_pair, write_pcm  # noqa: E402

FS = 16000


def make_pairs(work, pairs, seconds):
    import random
    names = [f"pair{k:03d}.pcm" for k in range(pairs)]
    if all(os.path.exists(os.path.join(work, side, n)) for side in ("reference", "processed") for n in names):
        return names
    rng = random.Random(60)
    n = int(seconds * FS)
    pool = [signal_pair(rng, 2 * n, FS) for _ in range(3)]
    for k, name in enumerate(names):
        start = rng.randrange(n)
        ref, proc = pool[k % len(pool)]
        write_pcm(os.path.join(work, "reference", name), ref[start:start + n])
        write_pcm(os.path.join(work, "processed", name), proc[start:start + n])
    return names


def timed(argv, repeat, before=None, **kwargs):
    best = None
    for _ in range(repeat):
        if before:
            before()
        started = time.monotonic()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kwargs)
        seconds = time.monotonic() - started
        best = seconds if best is None else min(best, seconds)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bandlvl", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--jobs", type=int, default=12, help="workers of the parallel runs (default 12)")
    parser.add_argument("--work", default="/tmp/bandlvl-corpus-speed")
    parser.add_argument("--pairs", type=int, default=60)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--repeat", type=int, default=3, help="runs of each, the best counts (default 3)")
    args = parser.parse_args()
    work = args.work
    names = make_pairs(work, args.pairs, args.seconds)
    audio = args.pairs * args.seconds
    dirs = ["--reference-dir", os.path.join(work, "reference"), "--processed-dir", os.path.join(work, "processed"),
            "-r", str(FS), "-k", "0", "-q"]

    results = []
    for jobs in (1, args.jobs):
        seconds = timed([args.corpus, *dirs, "-j", str(jobs), "--overwrite", "--jsonl",
                         os.path.join(work, f"corpus{jobs}.jsonl")],
                        args.repeat)
        results.append((f"bandlvl-corpus -j {jobs}", seconds))
    xargs_json = os.path.join(work, "xargs.jsonl")

    def remove_xargs_json():
        if os.path.exists(xargs_json):
            os.remove(xargs_json)
    command = (f"{args.bandlvl} -i {os.path.join(work, 'reference')}/$0 -o {os.path.join(work, 'processed')}/$0 "
               f"-t {os.path.join(work, 'xargs.txt')} -r {FS} -k 0 --quiet --json {xargs_json}")
    seconds = timed(["xargs", "-P", str(args.jobs), "-n", "1", "sh", "-c", command], args.repeat,
                    remove_xargs_json, input="\n".join(names).encode())
    results.append((f"xargs -P {args.jobs} bandlvl --json", seconds))

    # The same values from all three.
    def values(path, key):
        with open(path) as f:
            records = [json.loads(line) for line in f]
        return {os.path.basename(r[key]): {k: v for k, v in r.items()
                                           if k not in ("id", "status", "version", "reference", "evaluated",
                                                        "results", "vad", "mask")} for r in records}
    one = values(os.path.join(work, "corpus1.jsonl"), "id")
    if one != values(os.path.join(work, f"corpus{args.jobs}.jsonl"), "id") or one != values(xargs_json, "evaluated"):
        sys.exit("the runs gave different values")

    base = results[0][1]
    print(f"{args.pairs} pairs of {args.seconds:g} s at {FS} Hz ({audio / 60:g} min of audio), band set 0")
    print(f"{'run':32} {'seconds':>8} {'pairs/s':>8} {'audio s/s':>10} {'vs -j 1':>8}")
    for name, seconds in results:
        print(f"{name:32} {seconds:8.2f} {args.pairs / seconds:8.2f} {audio / seconds:10.0f} {base / seconds:8.2f}")


if __name__ == "__main__":
    main()
