#!/usr/bin/env bash
# Times whole runs of bandlvl on a 10-minute signal pair at 16000 and at 48000
# Hz (-k 0 with a VAD file that marks half the frames active), on one pinned
# core: the literal build (BANDLVL_LITERAL_MATH=ON), the normal build capped at
# two lanes (BANDLVL_MAX_LANES=2) and uncapped (four lanes where the processor
# has AVX2), and the numpy float64 script bench/numpy_model.py of the same
# measures; checks that the three builds print the same bytes. For each rate
# and run it prints the best of RUNS runs: seconds of run, seconds of audio per
# second of run, the speed-ups over the literal build and over numpy, and the
# peak resident memory. Then the normal build with --threads 1, 4 and 12 (or
# THREADS), not pinned, with the speed-up over one thread and a byte comparison
# with the one-thread run.
#
#   bench/whole_runs.sh [RUNS]        (RUNS: runs of each, default 5)
#   THREADS="1 2 4 8 12" bench/whole_runs.sh 5
#
# The core is BANDLVL_BENCH_CPU (default: the last one). Builds go to
# build/whole_runs/ (or $BANDLVL_WHOLE_RUNS_DIR), the signals too. Needs the
# Debian packages time (GNU time) and python3-numpy.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${BANDLVL_WHOLE_RUNS_DIR:-$root/build/whole_runs}"
runs="${1:-5}"
cpu="${BANDLVL_BENCH_CPU:-$(($(nproc) - 1))}"
python=/usr/bin/python3
audio_seconds=600
mkdir -p "$work"

cmake -S "$root" -B "$work/fast" -DCMAKE_BUILD_TYPE=Release -DBANDLVL_BUILD_TESTS=OFF \
  -DBANDLVL_BUILD_BENCH=OFF -DBANDLVL_LITERAL_MATH=OFF >/dev/null
cmake --build "$work/fast" -j6 --target bandlvl >/dev/null
cmake -S "$root" -B "$work/literal" -DCMAKE_BUILD_TYPE=Release -DBANDLVL_BUILD_TESTS=OFF \
  -DBANDLVL_BUILD_BENCH=OFF -DBANDLVL_LITERAL_MATH=ON >/dev/null
cmake --build "$work/literal" -j6 --target bandlvl >/dev/null

"${CXX:-c++}" -O2 -std=c++20 -o "$work/make_signal_pair" "$root/bench/make_signal_pair.cpp"
for rate in 16000 48000; do
  if [ ! -s "$work/ref_$rate.pcm" ] || [ ! -s "$work/eval_$rate.pcm" ]; then
    "$work/make_signal_pair" "$rate" "$audio_seconds" \
      "$work/ref_$rate.pcm" "$work/eval_$rate.pcm"
  fi
  if [ ! -s "$work/vad_$rate.pcm" ]; then
    # Active: the frames whose reference energy lies above the median.
    "$python" -c '
import sys
import numpy as np
ref, vad, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
x = np.fromfile(ref, dtype="<i2").astype(np.float64)
l_frame = rate // 50
energy = (x[: len(x) // l_frame * l_frame].reshape(-1, l_frame) ** 2).sum(axis=1)
(energy > np.median(energy)).astype("<i2").tofile(vad)
' "$work/ref_$rate.pcm" "$work/vad_$rate.pcm" "$rate"
  fi
done

echo "$(lscpu | sed -n 's/^Model name: *//p' | head -n 1), core $cpu (taskset), one run at a time, best of $runs"
# Each run starts in its folder with the same argument vector, so the builds'
# standard output and results file can be compared byte for byte.
"$python" - "$work" "$runs" "$audio_seconds" "$cpu" "$root/bench/numpy_model.py" "${THREADS:-1 4 12}" <<'EOF'
import os, shutil, subprocess, sys, time

work, runs, audio_seconds, cpu, model = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
thread_counts = [int(t) for t in sys.argv[6].split()]
# The peak memory comes from GNU time (Debian package time): the rusage of a
# child that Python forks would include Python's own pages from before exec.
gnu_time = shutil.which("time", path="/usr/bin:/bin")

# name: (folder, lane-width cap or None)
runners = {
    "literal": ("literal", None),
    "2 lanes": ("fast", "2"),
    "4 lanes": ("fast", None),
    "numpy": ("numpy", None),
}

def run(name, rate, threads=None):
    build, cap = runners[name]
    folder = os.path.join(work, build)
    os.makedirs(folder, exist_ok=True)
    results = os.path.join(folder, "results.txt")
    if os.path.exists(results):
        os.remove(results)
    ref, ev, vad = (os.path.join(work, f"{kind}_{rate}.pcm") for kind in ("ref", "eval", "vad"))
    if name == "numpy":
        argv = [sys.executable, model, ref, ev, str(rate), "-k", "0", "-v", vad]
    else:
        argv = ["./bandlvl", "-i", ref, "-o", ev, "-t", "results.txt", "-r", str(rate), "-k", "0", "-v", vad]
    if threads is not None:
        argv += ["--threads", str(threads)]
    else:
        argv = ["taskset", "-c", cpu] + argv
    peak_file = os.path.join(folder, "peak_kib.txt")
    if gnu_time:
        argv = [gnu_time, "-f", "%M", "-o", peak_file] + argv
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    env.pop("BANDLVL_MAX_LANES", None)
    if cap:
        env["BANDLVL_MAX_LANES"] = cap
    with open(os.path.join(folder, "stdout.txt"), "wb") as out:
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=folder, stdout=out, env=env).returncode
        seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{name} run at {rate} Hz (threads {threads}) failed with status {status}")
    peak = float("nan")
    if gnu_time:
        with open(peak_file) as f:
            peak = float(f.read().split()[-1]) / 1024.0
    with open(os.path.join(folder, "stdout.txt"), "rb") as f:
        printed = f.read()
    if os.path.exists(results):
        with open(results, "rb") as f:
            printed += f.read()
    return seconds, peak, printed

print(f"{'rate':>6} {'run':>8} {'run s':>7} {'audio s/s':>10} {'vs literal':>11} {'vs numpy':>9} {'peak MiB':>9}")
for rate in (16000, 48000):
    times = {name: [] for name in runners}
    peaks = {name: [] for name in runners}
    outputs = {}
    # Rounds of one run of each, so that a change in the machine's load
    # touches all of them alike.
    for _ in range(runs):
        for name in runners:
            seconds, peak, printed = run(name, rate)
            times[name].append(seconds)
            peaks[name].append(peak)
            outputs[name] = printed
    best = {name: min(t) for name, t in times.items()}
    for name in runners:
        print(f"{rate:>6} {name:>8} {best[name]:>7.3f} {audio_seconds / best[name]:>10.0f} "
              f"{best['literal'] / best[name]:>11.2f} {best['numpy'] / best[name]:>9.2f} "
              f"{max(peaks[name]):>9.1f}")
    same = outputs["literal"] == outputs["2 lanes"] == outputs["4 lanes"]
    print(f"{'':>6} standard output and results file identical on all three paths: {'yes' if same else 'NO'}")
    if not same:
        sys.exit(1)

# Several threads, not pinned: the run's wall time against one thread's.
print()
print(f"{'rate':>6} {'threads':>8} {'run s':>7} {'audio s/s':>10} {'vs 1 thread':>12} {'peak MiB':>9}")
counts = [1] + [t for t in thread_counts if t != 1]
for rate in (16000, 48000):
    best, outputs, peaks = {}, {}, {}
    for _ in range(runs):
        for threads in counts:
            seconds, peak, printed = run("4 lanes", rate, threads)
            best[threads] = min(best.get(threads, seconds), seconds)
            peaks[threads] = max(peaks.get(threads, peak), peak)
            outputs[threads] = printed
    for threads in counts:
        print(f"{rate:>6} {threads:>8} {best[threads]:>7.3f} {audio_seconds / best[threads]:>10.0f} "
              f"{best[1] / best[threads]:>12.2f} {peaks[threads]:>9.1f}")
    same = all(printed == outputs[1] for printed in outputs.values())
    print(f"{'':>6} standard output and results file identical for every thread count: {'yes' if same else 'NO'}")
    if not same:
        sys.exit(1)
EOF
