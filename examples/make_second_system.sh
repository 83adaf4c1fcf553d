#!/usr/bin/env bash
# Makes processed_b.pcm next to this script: the shipped reference.pcm through a second noise
# suppressor setting (sox noisered at amount 0.5 instead of processed.pcm's 0.25, the noise
# profile again from the noise-only first 0.5 s), for examples/compare.sh. Raw signed 16-bit
# little-endian mono at 16000 Hz, the reference's length. Needs sox (apt-get install sox); the
# .pcm file is committed, so comparing needs no sox.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RATE=16000
LEAD=0.5
NR_AMOUNT_B=0.5
command -v sox >/dev/null || { echo "make_second_system.sh: sox not found" >&2; exit 1; }
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
RAW=(-t raw -e signed -b 16 -L -c 1 -r "$RATE")
# -R: sox's fixed random seed; -D: no dither.
sox -R -D "${RAW[@]}" "$HERE/reference.pcm" -n trim 0 "$LEAD" noiseprof "$TMP/noise.prof"
sox -R -D "${RAW[@]}" "$HERE/reference.pcm" "${RAW[@]}" "$TMP/b.pcm" noisered "$TMP/noise.prof" "$NR_AMOUNT_B"
# noisered's output is shorter by its last window: zero-padded (or cut) to the reference's
# length, as make_examples.sh fits processed.pcm.
size=$(stat -c %s "$HERE/reference.pcm")
truncate -s "$size" "$TMP/b.pcm"
mv "$TMP/b.pcm" "$HERE/processed_b.pcm"
echo "processed_b.pcm: $((size / 2)) samples, sox noisered $NR_AMOUNT_B"
