#!/usr/bin/env bash
# Makes the example signals next to this script: reference.pcm (speech + noise), processed.pcm (after sox noisered), vad.pcm (one flag per 20 ms frame),
# and processed_b.pcm (a stronger noisered, make_second_system.sh).
# All are raw signed 16-bit little-endian mono at 16000 Hz; the VAD holds one int16 LE flag per 320-sample frame.
# The .pcm files are committed, so running bandlvl on them needs neither espeak-ng nor sox; only remaking them does (apt-get install espeak-ng sox).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RATE=16000
FRAME=320
LEAD=0.5            # seconds of noise-only time before and after the speech
SNR_DB=12           # speech (active frames) to noise power ratio
NR_AMOUNT=0.25      # sox noisered amount
VAD_BELOW_MAX_DB=30 # a frame is active if its clean-speech energy is within this of the loudest frame
TEXT="The quick brown fox jumps over the lazy dog. Please keep the speech clear."

for tool in espeak-ng sox python3; do
    command -v "$tool" >/dev/null || { echo "make_examples.sh: $tool not found" >&2; exit 1; }
done

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

# -R: sox's fixed random seed, so the noise (and any dither) is the same on every run.
# -D: no dither when going back to 16 bits.
SOX=(sox -R -D)

# 1. Clean speech: espeak-ng, resampled to 16 kHz mono 16-bit, espeak's own silence trimmed,
#    peak at -6 dBFS, then LEAD seconds of silence before and after.
espeak-ng -v en-us -s 170 -w "$TMP/espeak.wav" "$TEXT"
"${SOX[@]}" "$TMP/espeak.wav" -r "$RATE" -c 1 -b 16 -e signed "$TMP/clean.wav" \
    silence 1 0.05 0.5% reverse silence 1 0.05 0.5% reverse \
    gain -n -6 pad "$LEAD" "$LEAD"
N="$(soxi -s "$TMP/clean.wav")"

# 2. Pink noise of exactly the same length (rate given for the -n input too, else synth runs at 48 kHz).
"${SOX[@]}" -r "$RATE" -c 1 -n -r "$RATE" -c 1 -b 16 -e signed "$TMP/noise.wav" synth "${N}s" pinknoise vol 0.25
[ "$(soxi -s "$TMP/noise.wav")" = "$N" ] || { echo "make_examples.sh: noise length differs from speech" >&2; exit 1; }

# 3. Gain for the noise so that the SNR over speech-active frames is SNR_DB.
NOISE_GAIN="$(python3 - "$TMP/clean.wav" "$TMP/noise.wav" "$SNR_DB" "$FRAME" "$VAD_BELOW_MAX_DB" <<'EOF'
import math, struct, sys, wave

def read(path):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2
        data = w.readframes(w.getnframes())
    return struct.unpack("<%dh" % (len(data) // 2), data)

clean, noise = read(sys.argv[1]), read(sys.argv[2])
snr_db, frame, below = float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
energies = [sum(x * x for x in clean[i:i + frame]) for i in range(0, len(clean) - frame + 1, frame)]
top = max(energies)
active = [i for i, e in enumerate(energies) if e > 0 and 10 * math.log10(e / top) > -below]
p_speech = sum(energies[i] for i in active) / (len(active) * frame)
p_noise = sum(x * x for x in noise) / len(noise)
print("%.6f" % math.sqrt(p_speech / (p_noise * 10 ** (snr_db / 10))))
EOF
)"

# 4. Reference: clean speech + scaled noise. Explicit -v on each input (sox -m would otherwise halve both).
"${SOX[@]}" -m -v 1 "$TMP/clean.wav" -v "$NOISE_GAIN" "$TMP/noise.wav" -b 16 -e signed "$TMP/reference.wav"

# 5. Processed: noise profile from the noise-only lead-in, then noisered on the whole reference.
"${SOX[@]}" "$TMP/reference.wav" -n trim 0 "$LEAD" noiseprof "$TMP/noise.prof"
"${SOX[@]}" "$TMP/reference.wav" -b 16 -e signed "$TMP/processed.wav" noisered "$TMP/noise.prof" "$NR_AMOUNT"

# 6. Raw PCM out, with matching lengths.
for name in reference processed; do
    "${SOX[@]}" "$TMP/$name.wav" -t raw -e signed -b 16 -L -c 1 -r "$RATE" "$TMP/$name.raw"
done
"${SOX[@]}" "$TMP/clean.wav" -t raw -e signed -b 16 -L -c 1 -r "$RATE" "$TMP/clean.raw"

# 7. VAD from the clean speech, length fixing, checks and summary.
python3 - "$TMP" "$HERE" "$N" "$FRAME" "$VAD_BELOW_MAX_DB" <<'EOF'
import math, os, struct, sys

tmp, out, n, frame, below = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])

def read_raw(path):
    with open(path, "rb") as f:
        data = f.read()
    return list(struct.unpack("<%dh" % (len(data) // 2), data))

def fit(samples):  # trim or zero-pad to n samples
    return samples[:n] + [0] * max(0, n - len(samples))

clean = fit(read_raw(os.path.join(tmp, "clean.raw")))
ref = fit(read_raw(os.path.join(tmp, "reference.raw")))
proc = fit(read_raw(os.path.join(tmp, "processed.raw")))

for name, sig in (("reference", ref), ("processed", proc)):
    clipped = sum(1 for x in sig if x >= 32767 or x <= -32768)
    if clipped:
        sys.exit("make_examples.sh: %s has %d clipped samples" % (name, clipped))

frames = n // frame
energies = [sum(x * x for x in clean[i * frame:(i + 1) * frame]) for i in range(frames)]
top = max(energies)
flags = [1 if e > 0 and 10 * math.log10(e / top) > -below else 0 for e in energies]

def write(name, samples):
    with open(os.path.join(out, name), "wb") as f:
        f.write(struct.pack("<%dh" % len(samples), *samples))

write("reference.pcm", ref)
write("processed.pcm", proc)
write("vad.pcm", flags)

def rms_db(sig, idx):
    p = sum(sig[j] ** 2 for i in idx for j in range(i * frame, (i + 1) * frame)) / (len(idx) * frame)
    return 10 * math.log10(p / 32768.0 ** 2) if p > 0 else float("-inf")

act = [i for i, f in enumerate(flags) if f]
lead = list(range(int(0.5 * 16000) // frame))
noise_only = [ref[j] - clean[j] for j in range(n)]
print("samples: %d (%.3f s at 16000 Hz)" % (n, n / 16000.0))
print("frames: %d of %d samples, active: %d" % (frames, frame, len(act)))
print("SNR over active frames: %.1f dB" % (rms_db(clean, act) - rms_db(noise_only, act)))
print("lead-in level: reference %.1f dBFS, processed %.1f dBFS" % (rms_db(ref, lead), rms_db(proc, lead)))
print("peaks: reference %d, processed %d" % (max(abs(x) for x in ref), max(abs(x) for x in proc)))
EOF

# 8. The second system of examples/compare.sh, from the reference just written.
"$HERE/make_second_system.sh"
