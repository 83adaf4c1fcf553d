#!/usr/bin/env bash
# Times whole runs of bandlvl on a 10-minute signal pair at 16000 and at 48000
# Hz (-k 0 with a VAD file that marks half the frames active), each run pinned
# to one core with taskset, in interleaved rounds (one run of each per round,
# so that a change of the machine's load touches all alike), and prints:
#
# 1. the side-by-side table: the tool uncapped (its widest path), under each
#    lane cap (BANDLVL_MAX_LANES=4, 2 and 1: the 4-lane, 2-lane and literal
#    paths of the same binary), the literal build (BANDLVL_LITERAL_MATH=ON),
#    the numpy float64 script bench/numpy_model.py and, when BANDLVL_BASELINE
#    names another bandlvl binary (a build of an earlier commit), that one:
#    median seconds of RUNS rounds, seconds of audio per second, the speed-ups
#    over the literal build, numpy and the baseline, the peak resident memory,
#    and a byte comparison of standard output and results file of every tool
#    run;
# 2. the thread table: the tool with --threads 1, 2, 4, 8 and 12 (or THREADS),
#    not pinned, in interleaved rounds: the median and the best run, the
#    speed-up of each over one thread's, the peak resident memory, the load
#    average before and after, and a byte comparison;
# 3. the split of the time of the uncapped tool at each rate (perf record -e
#    cpu-clock, pinned; skipped with the reason when perf is missing or fails).
#
#   bench/whole_runs.sh [RUNS]        (RUNS: rounds, default 5)
#   THREADS="1 4 12" bench/whole_runs.sh 5
#   BANDLVL_BASELINE=/path/to/old/bandlvl bench/whole_runs.sh 15
#
# The core is BANDLVL_BENCH_CPU (default: the last one). Builds go to
# build/whole_runs/ (or $BANDLVL_WHOLE_RUNS_DIR), the signals too. The first
# line gives the processor and the load average at the start. Needs the Debian
# packages time (GNU time) and python3-numpy; perf (linux-perf) for the split.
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
cmake --build "$work/fast" -j4 --target bandlvl >/dev/null
cmake -S "$root" -B "$work/literal" -DCMAKE_BUILD_TYPE=Release -DBANDLVL_BUILD_TESTS=OFF \
  -DBANDLVL_BUILD_BENCH=OFF -DBANDLVL_LITERAL_MATH=ON >/dev/null
cmake --build "$work/literal" -j4 --target bandlvl >/dev/null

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

model="$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)"
family="$(sed -n 's/^cpu family[[:space:]]*: *//p' /proc/cpuinfo | head -n 1)"
echo "$model (family $family), core $cpu (taskset), one run at a time, median of $runs interleaved rounds;" \
  "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
# Each run starts in its folder with the same argument vector, so the builds'
# standard output and results file can be compared byte for byte.
"$python" - "$work" "$runs" "$audio_seconds" "$cpu" "$root/bench/numpy_model.py" "${THREADS:-1 2 4 8 12}" \
  "${BANDLVL_BASELINE:-}" <<'EOF'
import os, re, shutil, statistics, subprocess, sys, time

work, runs, audio_seconds, cpu, model = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
thread_counts = [int(t) for t in sys.argv[6].split()]
baseline = sys.argv[7]
# The peak memory comes from GNU time (Debian package time): the rusage of a
# child that Python forks would include Python's own pages from before exec.
gnu_time = shutil.which("time", path="/usr/bin:/bin")

# name: (folder, runs the tool, lane-width cap or None)
runners = {
    "tool": ("fast", True, None),
    "cap 4": ("fast", True, "4"),
    "cap 2": ("fast", True, "2"),
    "cap 1": ("fast", True, "1"),
    "literal": ("literal", True, None),
    "numpy": ("numpy", False, None),
}
if baseline:
    runners["baseline"] = ("baseline", True, None)
    os.makedirs(os.path.join(work, "baseline"), exist_ok=True)
    shutil.copy(baseline, os.path.join(work, "baseline", "bandlvl"))

def run(name, rate, threads=None, prefix=()):
    build, tool, cap = runners[name]
    folder = os.path.join(work, build)
    os.makedirs(folder, exist_ok=True)
    results = os.path.join(folder, "results.txt")
    if os.path.exists(results):
        os.remove(results)
    ref, ev, vad = (os.path.join(work, f"{kind}_{rate}.pcm") for kind in ("ref", "eval", "vad"))
    if tool:
        argv = ["./bandlvl", "-i", ref, "-o", ev, "-t", "results.txt", "-r", str(rate), "-k", "0", "-v", vad]
    else:
        argv = [sys.executable, model, ref, ev, str(rate), "-k", "0", "-v", vad]
    if threads is not None:
        argv += ["--threads", str(threads)]
    else:
        argv = ["taskset", "-c", cpu] + list(prefix) + argv
    peak_file = os.path.join(folder, "peak_kib.txt")
    if gnu_time and not prefix:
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
    if gnu_time and not prefix:
        with open(peak_file) as f:
            peak = float(f.read().split()[-1]) / 1024.0
    with open(os.path.join(folder, "stdout.txt"), "rb") as f:
        printed = f.read()
    if os.path.exists(results):
        with open(results, "rb") as f:
            printed += f.read()
    return seconds, peak, printed

tools = [name for name in runners if runners[name][1]]
versus = ["literal", "numpy"] + (["baseline"] if baseline else [])
print(f"{'rate':>6} {'run':>8} {'run s':>7} {'audio s/s':>10} " + " ".join(f"{'vs ' + v:>11}" for v in versus) +
      f" {'peak MiB':>9}")
for rate in (16000, 48000):
    times = {name: [] for name in runners}
    peaks = {name: [] for name in runners}
    outputs = {}
    for _ in range(runs):
        for name in runners:
            seconds, peak, printed = run(name, rate)
            times[name].append(seconds)
            peaks[name].append(peak)
            outputs[name] = printed
    median = {name: statistics.median(t) for name, t in times.items()}
    for name in runners:
        print(f"{rate:>6} {name:>8} {median[name]:>7.3f} {audio_seconds / median[name]:>10.0f} " +
              " ".join(f"{median[v] / median[name]:>11.2f}" for v in versus) + f" {max(peaks[name]):>9.1f}")
    same = all(outputs[name] == outputs["tool"] for name in tools)
    print(f"{'':>6} standard output and results file identical for {', '.join(tools)}: {'yes' if same else 'NO'}")
    if not same:
        sys.exit(1)

def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])

# Several threads, not pinned: the run's wall time against one thread's.
print()
print(f"thread table, load average at its start: {load_average()} on {os.cpu_count()} processors")
print(f"{'rate':>6} {'threads':>8} {'run s':>7} {'best s':>7} {'audio s/s':>10} {'vs 1 thread':>12} "
      f"{'best vs 1':>10} {'peak MiB':>9}")
counts = [1] + [t for t in thread_counts if t != 1]
for rate in (16000, 48000):
    times, outputs, peaks = {}, {}, {}
    for _ in range(runs):
        for threads in counts:
            seconds, peak, printed = run("tool", rate, threads)
            times.setdefault(threads, []).append(seconds)
            peaks[threads] = max(peaks.get(threads, peak), peak)
            outputs[threads] = printed
    median = {t: statistics.median(v) for t, v in times.items()}
    best = {t: min(v) for t, v in times.items()}
    for threads in counts:
        print(f"{rate:>6} {threads:>8} {median[threads]:>7.3f} {best[threads]:>7.3f} "
              f"{audio_seconds / median[threads]:>10.0f} {median[1] / median[threads]:>12.2f} "
              f"{best[1] / best[threads]:>10.2f} {peaks[threads]:>9.1f}")
    same = all(printed == outputs[1] for printed in outputs.values())
    print(f"{'':>6} standard output and results file identical for every thread count: {'yes' if same else 'NO'}")
    if not same:
        sys.exit(1)
print(f"load average at the end of the thread table: {load_average()}")

# The split of the time: perf's samples of the uncapped tool, by part.
print()
parts = [
    ("transform", r"wide_stage|first_stages|wide_transform|transform_pairs|[^_]stage|real_fft|interleave|"
                  r"windowed_spectra|exchange_pairs"),
    ("distance: bin logarithms", r"bin_squares|log10"),
    ("distance: band walk", r"walk_lsd_bands|measure_lsd"),
    ("level and SNR", r"level_snr"),
    ("band energies", r"band_energies|walk_bands"),
    ("frame batches", r"analyzer|measure_frames|measure_ready|feed"),
    ("reading (kernel included)", r"read_some|pump_files|\[k\]"),
]
perf = shutil.which("perf")
if not perf:
    print("split of the time: skipped, perf (Debian package linux-perf) is not installed")
    sys.exit(0)
for rate in (16000, 48000):
    data = os.path.join(work, f"perf_{rate}.data")
    try:
        run("tool", rate, prefix=(perf, "record", "-q", "-e", "cpu-clock", "-o", data))
        report = subprocess.run([perf, "report", "-i", data, "--stdio", "--sort", "symbol"],
                                capture_output=True, text=True, check=True).stdout
    except (SystemExit, subprocess.CalledProcessError) as failure:
        print(f"split of the time: skipped, perf record or report failed ({failure})")
        sys.exit(0)
    shares = {name: 0.0 for name, _ in parts}
    other = 0.0
    for line in report.splitlines():
        m = re.match(r"\s*([0-9.]+)%\s+(.*)", line)
        if not m:
            continue
        share, symbol = float(m.group(1)), m.group(2)
        for name, pattern in parts:
            if re.search(pattern, symbol):
                shares[name] += share
                break
        else:
            other += share
    print(f"split of the time at {rate} Hz (perf, cpu-clock): " +
          ", ".join(f"{name} {share:.0f} %" for name, share in shares.items()) + f", other {other:.0f} %")
EOF
