"""Shared helpers: test signals, the command line run on them, and the
comparison of the module's values with the command line's JSON line, bit for bit."""

import json
import math
import os
import shutil
import struct
import subprocess
import wave
from pathlib import Path

import bandlvl
import numpy as np
import pytest

# Fields of the JSON line held in single precision; every other number is a
# double or an integer.
SINGLE_FIELDS = {"Fs", "weighted_snr", "lsd_bin_mean", "lsd_band_mean"}
FILE_FIELDS = {"reference", "evaluated", "vad", "mask"}
# Fields of the JSON line about the command line's results file.
REPORT_FIELDS = {"results", "compact_output"}
# Fields of to_dict() that the JSON line does not write (the warnings go to
# the command line's standard error).
PYTHON_FIELDS = {"warnings"}


def binary():
    path = os.environ.get("BANDLVL_BINARY") or shutil.which("bandlvl")
    if not path or not Path(path).exists():
        pytest.skip("the bandlvl binary is not known (set BANDLVL_BINARY)")
    return path


def corpus_binary():
    path = os.environ.get("BANDLVL_CORPUS_BINARY")
    if not path or not Path(path).exists():
        pytest.skip("the bandlvl-corpus binary is not known (set BANDLVL_CORPUS_BINARY)")
    return path


def signal_pair(fs, seconds, seed, processed_length=None):
    """A noisy tone mixture and a processed version of it (scaled, filtered,
    with added noise and a quiet stretch), as int16 arrays."""
    rng = np.random.default_rng(seed)
    n = int(fs * seconds)
    t = np.arange(n) / fs
    tones = sum(a * np.sin(2 * np.pi * f * t + p) for a, f, p in
                [(6000, 220.0, 0.1), (3000, 1250.0, 1.0), (1500, 0.31 * fs, 2.0)])
    envelope = 0.6 + 0.4 * np.sin(2 * np.pi * 1.3 * t)
    ref = tones * envelope + rng.normal(0, 800, n)
    out = 0.5 * ref + 0.3 * np.concatenate(([0.0], ref[:-1])) + rng.normal(0, 300, n)
    out[n // 3: n // 3 + n // 10] *= 0.01
    m = n if processed_length is None else processed_length
    out = np.resize(out, m)
    to16 = lambda x: np.clip(np.round(x), -32768, 32767).astype(np.int16)
    return to16(ref), to16(out)


def noise_bursts(fs, seconds, seed, smooth=1):
    """Noise in bursts of random loudness (speech-like for a delay estimate:
    one clear cross-correlation peak), as int16; smooth > 1 averages that
    many samples, for a broad peak."""
    rng = np.random.default_rng(seed)
    n = int(fs * seconds)
    x = rng.normal(0, 1, n + smooth)
    if smooth > 1:
        x = np.convolve(x, np.ones(smooth), "valid")[:n] / np.sqrt(smooth)
    envelope = np.repeat(rng.uniform(0.05, 1.0, n // (fs // 10) + 1), fs // 10)[:n]
    return np.clip(np.round(x[:n] * envelope * 6000), -32768, 32767).astype(np.int16)


def write_pcm(path, values):
    np.asarray(values, dtype="<i2").tofile(path)
    return str(path)


def needs_sound_files():
    """Skips the calling test in a build that reads headerless PCM only."""
    if not bandlvl._sound_files:
        pytest.skip("this build reads headerless PCM only (built without libsndfile)")


def write_wav(path, samples, fs, channels=1):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(int(fs))
        w.writeframes(np.asarray(samples, dtype="<i2").tobytes())
    return str(path)


def cli_arguments(settings, vad_path=None, mask_path=None):
    args = ["-r", repr(float(settings["fs"]))]
    for option, key in [("-f", "frame_length"), ("-l", "fft_length"), ("-k", "band_set"),
                        ("-b", "start_band"), ("-c", "stop_band")]:
        if settings.get(key) is not None:
            args += [option, str(settings[key])]
    if vad_path:
        args += ["-v", vad_path]
    if mask_path:
        args += ["-s", mask_path]
    return args


def run_cli(folder, reference, processed, settings, vad=None, mask=None, frames=False, extra=()):
    """Runs the binary on the files in folder and returns (status, stdout, JSON
    record or None, frames CSV rows or None)."""
    folder = Path(folder)
    json_path = folder / "run.jsonl"
    frames_path = folder / "frames.csv"
    for p in (json_path, frames_path):
        if p.exists():
            p.unlink()
    args = [binary(), "-i", reference, "-o", processed, "-t", str(folder / "results.txt"),
            *cli_arguments(settings, vad, mask), *extra, "--json", str(json_path), "--quiet"]
    if frames:
        args += ["--frames", str(frames_path)]
    run = subprocess.run(args, capture_output=True, text=True, cwd=folder)
    # A run that fails leaves no line (perhaps an empty file).
    text = json_path.read_text() if json_path.exists() else ""
    record = json.loads(text) if text.strip() else None
    rows = None
    if frames and frames_path.exists():
        lines = frames_path.read_text().splitlines()
        rows = [dict(zip(lines[0].split(","), line.split(","))) for line in lines[1:]]
    return run.returncode, run.stdout, record, rows


# The command line's option words and the arguments Python takes for them.
ARGUMENT_WORDS = [("--delay N", "delay=N"), ("--delay", "delay"), ("--align", "align"),
                  ("--extended-rates", "extended_rates"), ("with -r", "with fs")]


def python_words(cli_line):
    """A message of the command line as a Python exception says it: the same
    facts, without the closing "!!" and with argument names for option names."""
    text = cli_line.removesuffix(" !!")
    for option, argument in ARGUMENT_WORDS:
        text = text.replace(option, argument)
    return text


def exception_text(error):
    """The message of an exception; an OSError's with its file name after it,
    as the command line writes the two."""
    if isinstance(error, OSError) and error.errno is not None and error.filename:
        return f"{error.strerror}: {error.filename}"
    return str(error)


def single_bits(value):
    """The bit pattern of value rounded to single precision."""
    return int(np.array([value], dtype=np.float32).view(np.uint32)[0])


def double_bits(value):
    return struct.pack("<d", float(value))


def assert_same_number(name, got, expected, single):
    if expected is None:  # written as null: not a finite number
        assert not math.isfinite(got), f"{name}: {got!r}, the command line has null"
    elif single:
        # The module holds the single exactly; the JSON line's 9 digits read
        # back to the same single.
        assert math.isnan(got) or float(np.float32(got)) == got, f"{name}: {got!r} is not a single"
        assert single_bits(got) == single_bits(float(expected)), f"{name}: {got!r} != {expected!r}"
    else:
        assert double_bits(got) == double_bits(expected), f"{name}: {got!r} != {expected!r}"


def assert_matches_record(result, record, file_names=None):
    """Every field of result.to_dict() and every attribute equals the command
    line's JSON record bit for bit; file_names: the paths measure_files was given."""
    got = result.to_dict()
    assert set(got) - PYTHON_FIELDS == set(record) - REPORT_FIELDS - PYTHON_FIELDS
    for key, expected in record.items():
        if key in REPORT_FIELDS:
            continue
        if key in PYTHON_FIELDS:  # a record of to_dict()'s own
            assert got[key] == expected, key
            continue
        if key in FILE_FIELDS:
            assert got[key] == (file_names or {}).get(key), key
        elif key == "bands":
            assert len(got["bands"]) == len(expected) == len(result.bands)
            for band, band_dict, line in zip(result.bands, got["bands"], expected):
                assert set(band_dict) == set(line)
                for field, value in line.items():
                    assert_same_number(f"bands[{line['band']}].{field}", band_dict[field], value, False)
                    assert_same_number(f"Band.{field}", getattr(band, field), value, False)
        elif key == "version":
            assert got[key] == expected == bandlvl.__version__
        elif key == "delay_peak" and expected is None:  # a delay given, not estimated
            assert got[key] is None and result.delay_peak is None
        else:
            single = key in SINGLE_FIELDS
            assert_same_number(key, got[key], expected, single)
            attribute = {"Fs": "fs"}.get(key, key)
            if hasattr(result, attribute):
                assert_same_number(f"Result.{attribute}", getattr(result, attribute), expected, single)


def assert_matches_frames(frames, rows):
    """The per-frame arrays equal the command line's frames CSV."""
    assert len(frames) == len(rows)
    for i, row in enumerate(rows):
        assert frames.frame[i] == int(row["frame"])
        assert format(frames.start_s[i], ".9g") == row["start_s"]
        assert frames.vad_flag[i] == int(row["vad_flag"])
        assert frames.mask_flag[i] == int(row["mask_flag"])
        assert bool(frames.measured[i]) == (row["measured"] == "1")
        for name in ("frame_level", "frame_snr", "frame_lsd_bin", "frame_lsd_band"):
            value = float(getattr(frames, name)[i])
            if row[name] == "":
                assert math.isnan(value), f"frame {i} {name}"
                continue
            expected = float(row[name])
            if math.isnan(expected):
                assert math.isnan(value), f"frame {i} {name}"
            else:
                assert single_bits(value) == single_bits(expected), f"frame {i} {name}"
