"""A 44100 Hz WAV pair through every front end: bandlvl --extended-rates, bandlvl-corpus
--extended-rates (the rate from the headers) and the module's extended_rates=True give the
same bits, and the report is the one the independent model of tests/oracle writes; without
the option every front end refuses the rate."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (python3-numpy)")
bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

from support import (REPORT_FIELDS, assert_matches_record, binary, corpus_binary, needs_sound_files, signal_pair,
                     write_pcm, write_wav)

ORACLE = Path(__file__).resolve().parents[2] / "tests" / "oracle"
FS = 44100


def model():
    sys.path.insert(0, str(ORACLE))
    try:
        import bandlvl_model
    finally:
        sys.path.remove(str(ORACLE))
    return bandlvl_model


@pytest.fixture
def pair(tmp_path):
    needs_sound_files()
    ref, out = signal_pair(FS, 0.6, seed=44)
    for folder in ("reference", "processed"):
        (tmp_path / folder).mkdir()
    return dict(ref=ref, out=out,
                ref_wav=write_wav(tmp_path / "reference" / "a.wav", ref, FS),
                out_wav=write_wav(tmp_path / "processed" / "a.wav", out, FS),
                ref_pcm=write_pcm(tmp_path / "r.pcm", ref), out_pcm=write_pcm(tmp_path / "o.pcm", out))


def run_bandlvl(folder, args):
    """The binary run as the model names it, "bandlvl"."""
    return subprocess.run(["bandlvl", *args], executable=binary(), capture_output=True, cwd=folder)


@pytest.mark.parametrize("band_set", [0, 1, 2, 3])
def test_every_front_end_gives_the_same_bits_and_the_models_report(pair, tmp_path, band_set):
    wav_args = ["-i", pair["ref_wav"], "-o", pair["out_wav"], "-r", str(FS), "-k", str(band_set), "--extended-rates"]
    json_path = tmp_path / "run.jsonl"
    run = run_bandlvl(tmp_path, [*wav_args, "-t", "wav.txt", "--quiet", "--json", str(json_path)])
    assert run.returncode == 0, run.stdout
    record = json.loads(json_path.read_text())
    assert record["Fs"] == FS and record["l_frame"] == 882 and record["n_fft"] == 1024

    # The module, on the files and on the arrays.
    files = dict(reference=pair["ref_wav"], evaluated=pair["out_wav"])
    assert_matches_record(bandlvl.measure_files(pair["ref_wav"], pair["out_wav"], FS, band_set=band_set,
                                                extended_rates=True), record, files)
    assert_matches_record(bandlvl.measure(pair["ref"], pair["out"], FS, band_set=band_set, extended_rates=True),
                          record)
    analyzer = bandlvl.Analyzer(FS, band_set=band_set, extended_rates=True)
    analyzer.feed(pair["ref"], pair["out"])
    assert_matches_record(analyzer.finish(), record)

    # The corpus, with the rate from the WAV headers: its record is the command
    # line's, with the pair's id and status and no results file.
    table = tmp_path / "t.jsonl"
    corpus = subprocess.run([corpus_binary(), "--reference-dir", str(tmp_path / "reference"), "--processed-dir",
                             str(tmp_path / "processed"), "-k", str(band_set), "--extended-rates", "--jsonl",
                             str(table), "-q", "-j", "2"], capture_output=True, text=True)
    assert corpus.returncode == 0, corpus.stderr
    (row,) = [json.loads(line) for line in table.read_text().splitlines()]
    assert (row.pop("id"), row.pop("status")) == ("a.wav", "ok")
    # The table's own facts follow the fields of bandlvl --json.
    facts = {"warnings", "samples_ref", "samples_eval", "duration_s"}
    assert {k: v for k, v in row.items() if k not in REPORT_FIELDS | facts} == \
        {k: v for k, v in record.items() if k not in REPORT_FIELDS}

    # The model reads headerless PCM: the same samples, both layouts. The
    # per-band report differs from the WAV run's in the echoed file names only.
    bm = model()
    pcm_args = ["-i", "r.pcm", "-o", "o.pcm", "-t", "results.txt", "-r", str(FS), "-k", str(band_set),
                "--extended-rates"]
    expected = {}
    for layout, more in (("per-band", []), ("compact", ["-m"])):
        stdout, expected[layout], status = bm.run(["bandlvl", *pcm_args, *more], str(tmp_path))
        assert status == 0
        (tmp_path / "results.txt").unlink(missing_ok=True)
        got = run_bandlvl(tmp_path, [*pcm_args, *more])
        assert got.returncode == 0
        assert got.stdout == stdout
        assert (tmp_path / "results.txt").read_bytes() == expected[layout]
    echo, report = (tmp_path / "wav.txt").read_bytes().split(b"\n", 1)
    assert echo == " ".join(["bandlvl", *wav_args, "-t", "wav.txt", "--quiet", "--json", str(json_path), ""]).encode()
    assert report == expected["per-band"].split(b"\n", 1)[1]


def test_without_the_option_every_front_end_refuses_the_rate(pair, tmp_path):
    run = run_bandlvl(tmp_path, ["-i", pair["ref_wav"], "-o", pair["out_wav"], "-t", "t.txt", "-r", str(FS)])
    assert run.returncode == 2
    assert b"Incorrect sampling frequency specified.\n\n" in run.stdout
    hint = "44100 Hz is an extended rate, measured with"
    assert f"{hint} --extended-rates" in run.stderr.decode()
    for call in (lambda: bandlvl.measure(pair["ref"], pair["out"], FS),
                 lambda: bandlvl.measure_files(pair["ref_wav"], pair["out_wav"], FS),
                 lambda: bandlvl.Analyzer(FS)):
        with pytest.raises(ValueError, match=f"{hint} extended_rates"):
            call()
    table = tmp_path / "t.csv"
    corpus = subprocess.run([corpus_binary(), "--reference-dir", str(tmp_path / "reference"), "--processed-dir",
                             str(tmp_path / "processed"), "--csv", str(table), "-q"], capture_output=True, text=True)
    assert corpus.returncode == 1
    assert f"{hint} --extended-rates" in table.read_text()
