#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs one of them for a given number of seconds.
#
#   fuzz/run.sh start_up|whole_run|table_reader SECONDS [libFuzzer options...]
#   fuzz/run.sh whole_run 900 -jobs=6 -workers=6     # six processes at once
#
# The corpus grows in build/fuzz/corpus/TARGET, seeded from fuzz/corpus/TARGET;
# an input that crashes or hangs the target is saved in build/fuzz/artifacts/TARGET/
# and the script exits non-zero. With -jobs, each job logs to
# build/fuzz/logs/TARGET/fuzz-N.log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if (($# < 2)) || [[ ! "$1" =~ ^(start_up|whole_run|table_reader)$ ]] || [[ ! "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh start_up|whole_run|table_reader SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

# The fuzz targets need clang with its sanitizer and libFuzzer runtimes; this
# script only says what is missing.
if ! command -v clang++-14 >/dev/null; then
  echo "fuzz/run.sh: clang++-14 was not found: install the Debian packages clang-14," \
       "libclang-rt-14-dev and llvm-14 (tools/install_deps.sh fuzz does)" >&2
  exit 1
fi
cd "$root"
cmake --preset fuzz
cmake --build --preset fuzz --target "fuzz_$target"

work="$root/build/fuzz/corpus/$target"
artifacts="$root/build/fuzz/artifacts/$target"
logs="$root/build/fuzz/logs/$target"
mkdir -p "$work" "$artifacts" "$logs"
case $target in
  start_up) limits=(-max_len=1024 "-dict=$root/fuzz/start_up.dict") ;;
  whole_run) limits=(-max_len=20000) ;;
  table_reader) limits=(-max_len=8192 "-dict=$root/fuzz/table_reader.dict") ;;
esac

cd "$logs"
started="$(mktemp)"
trap 'rm -f "$started"' EXIT
status=0
"$root/build/fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "${limits[@]}" "$@" "$work" "$root/fuzz/corpus/$target" ||
  status=$?
# With -jobs the parent's status does not always tell: the inputs that this
# run saved do.
found=$(find "$artifacts" -type f -newer "$started" | wc -l)
if ((found > 0)); then
  echo "fuzz/run.sh: $target saved $found input(s) in $artifacts:" >&2
  find "$artifacts" -type f -newer "$started" >&2
  ((status != 0)) || status=1
fi
exit "$status"
