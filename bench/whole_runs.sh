#!/usr/bin/env bash
# Times whole runs of bandlvl on a 10-minute signal pair at 16000 and at 48000
# Hz, the normal build against the literal one (BANDLVL_LITERAL_MATH=ON), and
# checks that both print the same bytes. For each rate and build it prints the
# best of a few runs: seconds of run, seconds of audio per second of run, the
# speed-up over the literal build and the peak resident memory. Then the same
# for the normal build with --threads 1, 4 and 12 (or THREADS), with the
# speed-up over one thread and a byte comparison with the one-thread run.
#
#   bench/whole_runs.sh [RUNS]        (RUNS: runs per build and rate, default 3)
#   THREADS="1 2 4 8 12" bench/whole_runs.sh 5
#
# Builds go to build/whole_runs/ (or $BANDLVL_WHOLE_RUNS_DIR), the signals too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${BANDLVL_WHOLE_RUNS_DIR:-$root/build/whole_runs}"
runs="${1:-3}"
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
done

echo "$(lscpu | sed -n 's/^Model name: *//p' | head -n 1), one run at a time"
# Each run starts in its build folder with the same argument vector, so the two
# builds' standard output and results file can be compared byte for byte.
python3 - "$work" "$runs" "$audio_seconds" "${THREADS:-1 4 12}" <<'EOF'
import os, shutil, subprocess, sys, time

work, runs, audio_seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
thread_counts = [int(t) for t in sys.argv[4].split()]
# The peak memory comes from GNU time (Debian package time): the rusage of a
# child that Python forks would include Python's own pages from before exec.
gnu_time = shutil.which("time", path="/usr/bin:/bin")

def run(build, rate, threads=None):
    folder = os.path.join(work, build)
    results = os.path.join(folder, "results.txt")
    if os.path.exists(results):
        os.remove(results)
    argv = ["./bandlvl", "-i", os.path.join(work, f"ref_{rate}.pcm"),
            "-o", os.path.join(work, f"eval_{rate}.pcm"), "-t", "results.txt",
            "-r", str(rate), "-k", "0"]
    if threads is not None:
        argv += ["--threads", str(threads)]
    peak_file = os.path.join(folder, "peak_kib.txt")
    if gnu_time:
        argv = [gnu_time, "-f", "%M", "-o", peak_file] + argv
    with open(os.path.join(folder, "stdout.txt"), "wb") as out:
        start = time.perf_counter()
        status = subprocess.run(argv, cwd=folder, stdout=out).returncode
        seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{build} run at {rate} Hz (threads {threads}) failed with status {status}")
    peak = float("nan")
    if gnu_time:
        with open(peak_file) as f:
            peak = float(f.read().split()[-1]) / 1024.0
    with open(os.path.join(folder, "stdout.txt"), "rb") as f:
        printed = f.read()
    with open(results, "rb") as f:
        printed += f.read()
    return seconds, peak, printed

def table(label, variants, base, base_name, run_variant, compared):
    """Best of `runs` runs of each variant at both rates, the speed-up over base."""
    print(f"{'rate':>6} {label:>8} {'run s':>7} {'audio s/s':>10} {'vs ' + base_name:>12} {'peak MiB':>9}")
    for rate in (16000, 48000):
        best, outputs = {}, {}
        for variant in variants:
            times, peaks = [], []
            for _ in range(runs):
                seconds, peak, printed = run_variant(rate, variant)
                times.append(seconds)
                peaks.append(peak)
            outputs[variant] = printed
            best[variant] = min(times)
            print(f"{rate:>6} {variant:>8} {best[variant]:>7.3f} {audio_seconds / best[variant]:>10.0f} "
                  f"{best[base] / best[variant]:>12.2f} {max(peaks):>9.1f}")
        same = all(printed == outputs[base] for printed in outputs.values())
        print(f"{'':>6} standard output and results file identical {compared}: {'yes' if same else 'NO'}")
        if not same:
            sys.exit(1)

table("build", ["literal", "fast"], "literal", "literal", lambda rate, build: run(build, rate), "in both builds")
# Several threads: the run's wall time against one thread's.
print()
table("threads", [1] + [t for t in thread_counts if t != 1], 1, "1 thread",
      lambda rate, threads: run("fast", rate, threads), "for every thread count")
EOF
