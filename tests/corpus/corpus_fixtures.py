"""Small generated test sets for the bandlvl-corpus tests: speech-like reference
signals and "processed" versions (attenuated, smoothed, with noise), as 16-bit WAV
files or headerless PCM, in nested folders."""

import array
import math
import os
import random
import sys
import wave


def signal_pair(rng, n, Fs):
    """A reference (a few tones whose loudness comes and goes, plus noise) and a
    processed copy: gain, a one-pole smoothing and added noise, as int16 lists."""
    tones = [(rng.uniform(80, 0.45 * Fs), rng.uniform(500, 6000)) for _ in range(3)]
    syllable = rng.uniform(2.0, 6.0)
    gain = rng.uniform(0.3, 1.0)
    smooth = rng.uniform(0.0, 0.8)
    noise = rng.uniform(10, 400)
    ref, proc = array.array("h"), array.array("h")
    y = 0.0
    w = [2 * math.pi * hz / Fs for hz, _ in tones]
    for i in range(n):
        envelope = 0.55 + 0.45 * math.sin(2 * math.pi * syllable * i / Fs)
        x = envelope * sum(a * math.sin(wi * i) for (_, a), wi in zip(tones, w)) + rng.gauss(0, 200)
        y = smooth * y + (1 - smooth) * gain * x
        ref.append(max(-32768, min(32767, int(round(x)))))
        proc.append(max(-32768, min(32767, int(round(y + rng.gauss(0, noise))))))
    return ref, proc


def write_wav(path, samples, Fs, channels=1):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with wave.open(path, "wb") as f:
        f.setnchannels(channels)
        f.setsampwidth(2)
        f.setframerate(Fs)
        data = array.array("h", samples)
        if sys.byteorder != "little":
            data.byteswap()
        f.writeframes(data.tobytes())


def write_pcm(path, samples):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    data = array.array("h", samples)
    if sys.byteorder != "little":
        data.byteswap()
    with open(path, "wb") as f:
        f.write(data.tobytes())


def make_folder_corpus(root, pairs, seconds, Fs, seed=12, pcm_every=0, pool=3, sound=None):
    """reference/ and processed/ under root, with pairs files in three nested
    folders (names with spaces among them), at most seconds long; every
    pcm_every-th pair as .pcm, the others WAV. The pairs are pieces of pool
    generated signals, at different places and of different lengths. Every file is
    .pcm when sound is false (by default when BANDLVL_SOUND_FILES is 0: a build
    without sound files). Returns the relative paths in sorted order."""
    if sound is None:
        sound = os.environ.get("BANDLVL_SOUND_FILES", "1") == "1"
    rng = random.Random(seed)
    n_max = int(seconds * Fs)
    pool = [signal_pair(rng, 2 * n_max, Fs) for _ in range(min(pairs, pool))]
    names = []
    folders = ["", "speaker a", "speaker b/session 2"]
    for k in range(pairs):
        n = int(n_max * rng.uniform(0.6, 1.0))
        start = rng.randrange(n_max)
        ref, proc = (x[start:start + n] for x in pool[k % len(pool)])
        pcm = not sound or (pcm_every and k % pcm_every == pcm_every - 1)
        rel = os.path.join(folders[k % len(folders)], f"utt {k:03d}" + (".pcm" if pcm else ".wav"))
        for side, samples in (("reference", ref), ("processed", proc)):
            path = os.path.join(root, side, rel)
            if pcm:
                write_pcm(path, samples)
            else:
                write_wav(path, samples, Fs)
        names.append(rel)
    return sorted(names)
