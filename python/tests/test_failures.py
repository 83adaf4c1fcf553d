"""One failure, one text: each kind of failure that a pair of files can meet
gives the same message in the command line (bandlvl), in the corpus table
(bandlvl-corpus) and in Python (measure_files), as one line."""

import csv
import errno
import os
import subprocess

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (python3-numpy)")
bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

from support import (binary, corpus_binary, exception_text, needs_sound_files, python_words, signal_pair,
                     write_pcm, write_wav)

FS = 16000
L_FRAME = 320


def one_line(text):
    return " ".join(text.split())


def pair_files(folder, ref_samples=None, out_samples=None, vad_frames=None, mask_short=False):
    """A reference and processed file (cut to the lengths given) and, when
    asked, a VAD file with vad_frames flags and a mask file one value short."""
    ref, out = signal_pair(FS, 0.5, seed=11)
    frames = min(len(ref), len(out)) // L_FRAME
    files = dict(reference=write_pcm(folder / "r.pcm", ref[:ref_samples]),
                 processed=write_pcm(folder / "o.pcm", out[:out_samples]), vad=None, mask=None)
    if vad_frames is not None:
        files["vad"] = write_pcm(folder / "v.pcm", np.ones(frames + vad_frames, dtype=np.int16))
    if mask_short:
        files["mask"] = write_pcm(folder / "m.pcm", np.ones(frames * L_FRAME - 1, dtype=np.int16))
    return files


def missing_file(role):
    def make(folder):
        files = pair_files(folder)
        files[role] = str(folder / "missing.pcm")
        return files
    return make


def broken_wav(folder):
    needs_sound_files()
    files = pair_files(folder)
    broken = folder / "broken.wav"
    broken.write_bytes(b"RIFF\x10\x00\x00\x00WAVEjunkjunkjunk")
    files["reference"] = str(broken)
    return files


def stereo_wav(folder):
    needs_sound_files()
    files = pair_files(folder)
    ref, _ = signal_pair(FS, 0.5, seed=11)
    files["processed"] = write_wav(folder / "stereo.wav", np.repeat(ref, 2), FS, 2)
    return files


def unreadable_reference(folder):
    if not os.path.exists("/proc/self/mem"):
        pytest.skip("no /proc/self/mem to give a read error")
    files = pair_files(folder)
    files["reference"] = "/proc/self/mem"
    return files


def noise_processed(folder):
    files = pair_files(folder)
    rng = np.random.default_rng(5)
    files["processed"] = write_pcm(folder / "noise.pcm", rng.integers(-3000, 3000, FS // 2))
    return files


LOOK_AHEAD = dict(cli=["-f", "320", "-l", "4096"], corpus=["-f", "320", "-l", "4096"],
                  python=dict(frame_length=320, fft_length=4096))
# name: (make the files, options of the three front ends, the Python exception,
#        the message: the text, or its start when it carries a reason found at run time)
CASES = {
    "open_reference": (missing_file("reference"), {}, FileNotFoundError,
                       "Error opening reference input file: {reference} !!"),
    "open_evaluated": (missing_file("processed"), {}, FileNotFoundError,
                       "Error opening evaluated input file: {processed} !!"),
    "open_vad": (missing_file("vad"), {}, FileNotFoundError, "Error opening VAD input file: {vad} !!"),
    "open_mask": (missing_file("mask"), {}, FileNotFoundError, "Error opening mask input file: {mask} !!"),
    "sound_reference": (broken_wav, {}, OSError,
                        "Error in reference input file: {reference} is not a readable sound file (..."),
    "sound_evaluated": (stereo_wav, {}, ValueError,
                        "Error in evaluated input file: {processed} holds 2 channels at 16000 Hz, "
                        "not 1 channel at 16000 Hz !!"),
    "missing_reference": (lambda f: pair_files(f, ref_samples=1000), LOOK_AHEAD, ValueError,
                          "Warning: execution terminated caused by missing data in the original signal file!"),
    "missing_evaluated": (lambda f: pair_files(f, out_samples=1000), LOOK_AHEAD, ValueError,
                          "Warning: execution terminated caused by missing data in the processed signal file!"),
    "missing_vad": (lambda f: pair_files(f, vad_frames=-1), {}, ValueError,
                    "Warning: execution terminated caused by missing data in the VAD file: "
                    "{vad} holds 24 flags for 25 frames"),
    "missing_mask": (lambda f: pair_files(f, mask_short=True), {}, ValueError,
                     "Warning: execution terminated caused by missing data in the mask file: "
                     "the mask file must have the same length as the Noise suppressed output!"),
    "read_reference": (unreadable_reference, {}, OSError, "Error reading reference input file: /proc/self/mem !!"),
    "delay_too_long": (pair_files, dict(cli=["--delay", "9000"], corpus=["--delay", "9000"],
                                        python=dict(delay=9000)), ValueError,
                       "Error in --delay: the delay of 9000 samples skips the whole evaluated signal (..."),
    "delay_untrusted": (noise_processed, dict(cli=["--align"], corpus=["--align"], python=dict(align=500)),
                        ValueError, "Error estimating the delay of {processed} against {reference}: ..."),
}


# Kinds whose console text stays as the command line has always printed it,
# with what the other front ends add to it on standard error instead.
DETAIL_ON_STANDARD_ERROR = {"missing_vad"}


def cli_message(folder, files, options, detail_on_stderr=False):
    args = [binary(), "-i", files["reference"], "-o", files["processed"], "-t", str(folder / "t.txt"),
            "-r", str(FS), *options, "--quiet"]
    if files["vad"]:
        args += ["-v", files["vad"]]
    if files["mask"]:
        args += ["-s", files["mask"]]
    run = subprocess.run(args, capture_output=True, text=True, cwd=folder)
    assert run.returncode == 1, run
    # The message is the console text; the delay options' messages are the
    # last diagnostic on standard error.
    if run.stdout.strip():
        if detail_on_stderr:
            return one_line(run.stdout) + " " + run.stderr.strip().removeprefix("bandlvl: ")
        return one_line(run.stdout)
    return [line for line in run.stderr.splitlines() if line.strip()][-1]


def corpus_message(folder, files, options, rate=True):
    pairs = folder / "pairs.tsv"
    pairs.write_text("id\treference\tprocessed\tvad\tmask\n" + "\t".join(
        ["p", files["reference"], files["processed"], files["vad"] or "", files["mask"] or ""]) + "\n")
    table = folder / "table.csv"
    run = subprocess.run([corpus_binary(), "--list", str(pairs), *(["-r", str(FS)] if rate else []), *options,
                          "-q", "--csv", str(table)], capture_output=True, text=True, cwd=folder)
    assert table.exists(), run
    (row,) = list(csv.DictReader(table.open(newline="")))
    assert row["status"] == "error", row
    return row["error"]


def python_message(files, options, expected_type, fs=FS):
    with pytest.raises(expected_type) as refused:
        bandlvl.measure_files(files["reference"], files["processed"], fs, vad=files["vad"], mask=files["mask"],
                              **options)
    return exception_text(refused.value)


@pytest.mark.parametrize("kind", CASES)
def test_one_failure_one_text_in_every_front_end(kind, tmp_path, capfd):
    make, options, python_type, expected = CASES[kind]
    files = make(tmp_path)
    expected = expected.format(**files)
    texts = {"bandlvl": cli_message(tmp_path, files, options.get("cli", []), kind in DETAIL_ON_STANDARD_ERROR),
             "bandlvl-corpus": corpus_message(tmp_path, files, options.get("corpus", [])),
             "python": python_message(files, options.get("python", {}), python_type)}
    for front_end, text in texts.items():
        wanted = python_words(expected) if front_end == "python" else expected
        if expected.endswith("..."):
            assert text.startswith(python_words(expected[:-3]) if front_end == "python" else expected[:-3]), \
                (front_end, text)
        else:
            assert text == wanted, front_end
    # Python says the command line's text in its own words.
    assert texts["bandlvl"] == texts["bandlvl-corpus"]
    assert texts["python"] == python_words(texts["bandlvl"]), texts
    capfd.readouterr()


def test_files_that_cannot_be_opened_carry_their_errno(tmp_path):
    files = missing_file("reference")(tmp_path)
    with pytest.raises(FileNotFoundError) as refused:
        bandlvl.measure_files(files["reference"], files["processed"], FS)
    assert refused.value.errno == errno.ENOENT


def mono_and_stereo_wav(folder):
    files = stereo_wav(folder)
    ref, _ = signal_pair(FS, 0.5, seed=11)
    files["reference"] = write_wav(folder / "mono.wav", ref, FS)
    return files


@pytest.mark.parametrize("make,expected", [
    (pair_files, "{reference} has no header: give the rate with -r"),
    (mono_and_stereo_wav, "{processed} holds 2 channels, not 1"),
], ids=["headerless", "stereo"])
def test_without_a_rate_the_headers_must_give_one(make, expected, tmp_path):
    """Without a rate, bandlvl-corpus and measure_files take the sound files'
    common rate; files that give none fail with the same text in both."""
    files = make(tmp_path)
    expected = expected.format(**files)
    assert corpus_message(tmp_path, files, [], rate=False) == expected
    assert python_message(files, {}, ValueError, fs=None) == python_words(expected)


def test_without_a_rate_sound_files_are_measured_at_theirs(tmp_path):
    needs_sound_files()
    ref, out = signal_pair(32000, 0.4, seed=4)
    r = write_wav(tmp_path / "r.wav", ref, 32000)
    o = write_wav(tmp_path / "o.wav", out, 32000)
    from_headers = bandlvl.measure_files(r, o)
    assert from_headers.fs == 32000.0
    assert from_headers.to_dict() == bandlvl.measure_files(r, o, 32000).to_dict()
    assert from_headers.weighted_snr == bandlvl.measure(ref, out, 32000).weighted_snr
    w = write_wav(tmp_path / "w.wav", out, 16000)
    with pytest.raises(ValueError, match=f"^{r} is at 32000 Hz but {w} at 16000 Hz$"):
        bandlvl.measure_files(r, w)
