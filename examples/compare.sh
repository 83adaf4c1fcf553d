#!/usr/bin/env bash
# Builds bandlvl-corpus and compares two noise suppressor settings on the example speech:
# processed.pcm (sox noisered 0.25, the baseline) and processed_b.pcm (noisered 0.5, the
# candidate). The 5.6 s example is cut into 0.5 s pieces, the pairs of a small test set in two
# folders (first_half/, second_half/), measured for each system into a table; then
# `bandlvl-corpus compare` prints the paired comparison and writes it as JSON and Markdown, a
# --fail-if gate is shown, and `bandlvl-corpus report` writes the HTML page.
# Installs the Debian packages that building needs when they are missing (tools/install_deps.sh:
# as root, or through sudo). Set-up and build messages go to standard error.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
examples/build_release.sh
corpus="$root/build/release/bandlvl-corpus"
work="$root/build/release/compare_example"
rm -rf "$work"
mkdir -p "$work"

# 0.5 s pieces: 8000 samples (16000 bytes) of each signal, 25 VAD flags (50 bytes) of 320 samples.
piece=16000
vad_piece=50
pieces=$(( $(stat -c %s examples/reference.pcm) / piece ))
for ((i = 0; i < pieces; i++)); do
  folder=$([ "$i" -lt $((pieces / 2)) ] && echo first_half || echo second_half)
  name=$(printf 'piece_%02d.pcm' "$i")
  for pair in reference:reference baseline:processed candidate:processed_b vad:vad; do
    dir=${pair%%:*} file=${pair#*:}
    size=$([ "$dir" = vad ] && echo $vad_piece || echo $piece)
    mkdir -p "$work/$dir/$folder"
    dd if="examples/$file.pcm" of="$work/$dir/$folder/$name" bs="$size" skip="$i" count=1 status=none
  done
done

cd "$work"
for system in baseline candidate; do
  "$corpus" --reference-dir reference --processed-dir "$system" --vad-dir vad -r 16000 -k 1 \
      --csv "$system.csv" --quiet
done
"$corpus" compare baseline.csv candidate.csv --group-by 1 --json compare.json --markdown compare.md
# A gate as continuous integration would run it: status 1 when the candidate's mean SNR is
# more than 0.5 dB below the baseline's.
status=0
"$corpus" compare baseline.csv candidate.csv --quiet --fail-if 'snr_mean_delta < -0.5' || status=$?
echo "gate --fail-if 'snr_mean_delta < -0.5': exit status $status"
"$corpus" report baseline.csv candidate.csv --group-by 1 --html compare.html
echo "written: $work/compare.json, compare.md, compare.html (open it in a browser)"
