#!/usr/bin/env bash
# Builds bandlvl and measures the example pair (speech in noise, and the same
# after a noise suppressor) in both report layouts, then shows the report.
# Installs the Debian packages that building needs when they are missing
# (tools/install_deps.sh: as root, or through sudo). The set-up and build
# messages go to standard error, the report to standard output.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
examples/build_release.sh
cd examples
results=../build/release/example_results.txt
rm -f "$results"
../build/release/bandlvl -i reference.pcm -o processed.pcm -v vad.pcm -t "$results" -r 16000 -k 0 >/dev/null
../build/release/bandlvl -i reference.pcm -o processed.pcm -t "$results" -r 16000 -k 0 -m >/dev/null
cat "$results"
