"""Tables: measure_corpus, corpus_summary and Result.to_row against the rows and
summary that bandlvl-corpus writes for the same pairs."""

import csv
import json
import math
import subprocess

import bandlvl
import numpy as np
import pytest

from support import corpus_binary, signal_pair, write_pcm, write_wav

# How a reader of the CSV table takes its cells: these columns as text, these
# as integers, every other one as a number; an empty number cell is None.
TEXT_COLUMNS = {"id", "reference", "processed", "vad", "status", "error", "warnings", "band_edges_hz"}
INTEGER_COLUMNS = {"samples_ref", "samples_eval", "frames_read", "frames_measured", "vad_active_frames",
                   "delay_samples"}
# WAV files where this build reads sound files, else headerless PCM.
SOUND_NAMES = ["a.wav", "b.wav", "sub/c.wav"] if bandlvl._sound_files else ["a.pcm", "b.pcm", "sub/c.pcm"]


def cell(column, text):
    if column in TEXT_COLUMNS:
        return text
    if text == "":
        return None
    return int(text) if column in INTEGER_COLUMNS else float(text)


def read_table(path):
    with open(path, newline="", encoding="utf-8") as f:
        return [{k: cell(k, v) for k, v in row.items()} for row in csv.DictReader(f)]


def same(a, b):
    """Equal, a NaN equal to a NaN, and a float only to a float."""
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a):
        return math.isnan(b)
    return type(a) is type(b) and a == b


def assert_same_rows(rows, expected):
    assert len(rows) == len(expected)
    for got, want in zip(rows, expected):
        assert list(got) == list(want), "columns differ"
        bad = {k: (got[k], want[k]) for k in want if not same(got[k], want[k])}
        assert not bad, f"row {want['id']}: {bad}"


def as_python_json(value):
    return json.loads(json.dumps(value))


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """Two folders: WAV pairs (16000 Hz), a PCM pair, a pair in a subfolder,
    a reference without its processed file, and a pair too short for one frame."""
    root = tmp_path_factory.mktemp("corpus")
    ref, proc = root / "ref", root / "proc"
    (ref / "sub").mkdir(parents=True)
    (proc / "sub").mkdir(parents=True)
    for i, name in enumerate(SOUND_NAMES):
        x, y = signal_pair(16000, 0.7 + 0.2 * i, seed=10 + i)
        write = write_wav if bandlvl._sound_files else lambda path, v, fs: write_pcm(path, v)
        write(ref / name, x, 16000)
        write(proc / name, y, 16000)
    x, y = signal_pair(16000, 0.5, seed=3)
    write_pcm(ref / "d.pcm", x)
    write_pcm(proc / "d.pcm", y)
    write_pcm(ref / "e.pcm", x)  # no processed file
    write_pcm(ref / "f.pcm", x[:100])
    write_pcm(proc / "f.pcm", y[:100])  # fewer samples than a frame: no frame measured
    return root


def run_command_line(root, args, name):
    csv_path, summary_path = root / f"{name}.csv", root / f"{name}.json"
    subprocess.run([corpus_binary(), *args, "--csv", str(csv_path), "--summary", str(summary_path), "-q"],
                   cwd=root, check=False, capture_output=True)
    return read_table(csv_path), json.loads(summary_path.read_text())


@pytest.mark.parametrize("jobs", [1, 4])
def test_folder_rows_and_summary_equal_the_command_line(corpus, jobs, monkeypatch):
    monkeypatch.chdir(corpus)
    expected, summary = run_command_line(
        corpus, ["--reference-dir", "ref", "--processed-dir", "proc", "-r", "16000", "-k", "0"], "folders")
    assert [r["status"] for r in expected].count("error") == 2
    rows = bandlvl.measure_corpus("ref", "proc", fs=16000, band_set=0, jobs=jobs)
    assert_same_rows(rows, expected)
    assert as_python_json(bandlvl.corpus_summary(rows)) == summary


def test_list_with_align_rows_and_summary_equal_the_command_line(corpus, monkeypatch):
    monkeypatch.chdir(corpus)
    # Noise, and its half 80 samples late: found by the delay search.
    x = (np.random.default_rng(7).normal(0, 3000, 16000)).astype(np.int16)
    write_pcm(corpus / "late_ref.pcm", x)
    write_pcm(corpus / "late_proc.pcm", np.concatenate([np.zeros(80, np.int16), x // 2])[: len(x)])
    (corpus / "pairs.tsv").write_text(
        "id\treference\tprocessed\n"
        "late\tlate_ref.pcm\tlate_proc.pcm\n"
        "d\tref/d.pcm\tproc/d.pcm\n"
        "gone\tref/d.pcm\tproc/missing.pcm\n")
    expected, summary = run_command_line(corpus, ["--list", "pairs.tsv", "--align", "50", "-r", "16000"], "list")
    for jobs in (1, 4):
        rows = bandlvl.measure_corpus(pair_list="pairs.tsv", align=50, fs=16000, jobs=jobs)
        assert_same_rows(rows, expected)
    assert (rows[0]["status"], rows[0]["delay_samples"]) == ("ok", 80), rows[0]["error"]
    assert as_python_json(bandlvl.corpus_summary(rows)) == summary
    late = bandlvl.measure_files(str(corpus / "late_ref.pcm"), str(corpus / "late_proc.pcm"), 16000, align=50)
    assert_same_rows([late.to_row(id="late")],
                     [dict(expected[0], reference=str(corpus / "late_ref.pcm"),
                           processed=str(corpus / "late_proc.pcm"))])


def test_to_row_equals_the_table_row(corpus, monkeypatch):
    monkeypatch.chdir(corpus)
    expected, _ = run_command_line(
        corpus, ["--reference-dir", "ref", "--processed-dir", "proc", "-r", "16000", "-k", "0"], "rows")
    by_id = {r["id"]: r for r in expected}
    for name in [SOUND_NAMES[0], SOUND_NAMES[2], "d.pcm"]:
        r = bandlvl.measure_files(f"ref/{name}", f"proc/{name}", fs=16000, band_set=0)
        assert_same_rows([r.to_row(id=name)], [by_id[name]])
    # Without an id the row is named by the processed file; arrays have no files.
    a = SOUND_NAMES[0]
    assert bandlvl.measure_files(f"ref/{a}", f"proc/{a}", 16000).to_row()["id"] == f"proc/{a}"
    x, y = signal_pair(16000, 0.5, seed=3)
    row = bandlvl.measure(x, y, 16000, band_set=0).to_row()
    assert (row["id"], row["reference"], row["status"]) == ("", "", "ok")
    assert_same_rows([{k: row[k] for k in ("weighted_snr", "band_0_db", "band_0_sum_ref")}],
                     [{k: by_id["d.pcm"][k] for k in ("weighted_snr", "band_0_db", "band_0_sum_ref")}])


def test_frame_progress_and_errors(corpus, monkeypatch):
    monkeypatch.chdir(corpus)

    class Bar:  # what measure_corpus uses of a tqdm bar
        total = None
        n = 0

        def update(self, n):
            self.n += n

    bar = Bar()
    rows = bandlvl.measure_corpus("ref", "proc", fs=16000, progress=bar, jobs=2)
    assert (bar.total, bar.n) == (len(rows), len(rows)) == (6, 6)
    steps = []
    bandlvl.measure_corpus("ref", "proc", fs=16000, progress=steps.append)
    assert sum(steps) == 6

    def stop(n):
        raise KeyError("stopped by the callback")

    with pytest.raises(KeyError, match="stopped by the callback"):
        bandlvl.measure_corpus("ref", "proc", fs=16000, progress=stop)

    try:
        import pandas
    except ImportError:
        with pytest.raises(ImportError, match="pandas"):
            bandlvl.measure_corpus("ref", "proc", fs=16000, as_frame=True)
    else:
        frame = bandlvl.measure_corpus("ref", "proc", fs=16000, as_frame=True)
        assert list(frame.columns) == list(rows[0]) and len(frame) == 6
        assert isinstance(frame, pandas.DataFrame)

    for kwargs, error, text in [
        ({"reference_dir": "nowhere", "processed_dir": "proc"}, ValueError, "nowhere is not a folder"),
        ({"pair_list": "missing.tsv"}, ValueError, "cannot open the list"),
        ({"reference_dir": "ref"}, ValueError, "no pairs"),
        ({"reference_dir": "ref", "processed_dir": "proc", "pair_list": "x.tsv"}, ValueError, "not both"),
        ({"reference_dir": "ref", "processed_dir": "proc", "fs": 12345}, ValueError, "12345"),
        ({"reference_dir": "ref", "processed_dir": "proc", "delay": 3, "align": 20}, ValueError, "both"),
        ({"reference_dir": "ref", "processed_dir": "proc", "jobs": -1}, ValueError, "jobs"),
    ]:
        with pytest.raises(error, match=text):
            bandlvl.measure_corpus(**kwargs)
    (corpus / "bad.tsv").write_text("id\treference\twhat\n")
    with pytest.raises(ValueError, match="unknown column"):
        bandlvl.measure_corpus(pair_list="bad.tsv")
    with pytest.raises(ValueError, match="no corpus run writes"):
        bandlvl.corpus_summary([{"id": "x", "status": "ok"}])


def test_the_interpreter_runs_on_while_a_corpus_is_measured(corpus, monkeypatch):
    import threading
    import time

    monkeypatch.chdir(corpus)
    x, y = signal_pair(16000, 30.0, seed=5)
    write_pcm(corpus / "long_ref.pcm", x)
    write_pcm(corpus / "long_proc.pcm", y)
    (corpus / "long.tsv").write_text("id\treference\tprocessed\n" +
                                     "".join(f"{i}\tlong_ref.pcm\tlong_proc.pcm\n" for i in range(40)))
    # Another thread counts all along: while the run holds the interpreter
    # lock it cannot, so it would count only in the moments around the call.
    count, done = [0], threading.Event()

    def counting():
        while not done.is_set():
            count[0] += 1

    counter = threading.Thread(target=counting)
    counter.start()
    try:
        start, t0 = count[0], time.perf_counter()
        time.sleep(0.1)
        rate = (count[0] - start) / (time.perf_counter() - t0)
        start, t0 = count[0], time.perf_counter()
        rows = bandlvl.measure_corpus(pair_list="long.tsv", fs=16000, jobs=1)
        counted, seconds = count[0] - start, time.perf_counter() - t0
    finally:
        done.set()
        counter.join()
    assert [r["status"] for r in rows] == ["ok"] * 40
    assert counted > 0.5 * rate * seconds, (counted, rate, seconds)

    # Ctrl-C stops the run as the next row comes.
    import os
    import signal
    timer = threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    t0 = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        bandlvl.measure_corpus(pair_list="long.tsv", fs=16000, jobs=1)
    timer.join()
    assert time.perf_counter() - t0 < 0.8 * seconds


@pytest.mark.parametrize("name", ["measure_corpus", "corpus_summary", "Result.to_row"])
def test_signatures_are_the_stubs(name):
    from test_interface import test_signatures_are_the_stubs as same_as_the_stub
    same_as_the_stub(name)
