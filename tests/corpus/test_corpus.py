"""Whole runs of bandlvl-corpus: its values against bandlvl --json bit for bit, the
same bytes for any -j, folder matching, bad pairs, resume after a kill, shards and
merge, the summary against the statistics module, the command line.

    BANDLVL=... BANDLVL_CORPUS=... python3 -m unittest tests/corpus/test_corpus.py
"""

import fcntl
import json
import math
import os
import random
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_fixtures import make_folder_corpus, signal_pair, write_pcm, write_wav  # noqa: E402
from corpus_support import (BANDLVL, CORPUS, SOUND_FILES, bandlvl_json, copy_record, corpus, double_bits,  # noqa: E402
                            needs_sound_files, read_bytes, read_csv, read_jsonl, single, single_bits, write_list)

# Fields of the bandlvl --json record that name files rather than measure them.
NAME_FIELDS = {"version", "reference", "evaluated", "vad", "mask", "results"}


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="bandlvl-corpus-test-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)


# Each case: the options of one corpus run, the rate, whether the files are WAV
# (else headerless PCM, which needs -r), the lengths of its pairs in samples, and
# whether a VAD and a mask file go with each pair.
VALUE_CASES = [
    ("wav 16000, rate from headers", [], 16000, True, [16000, 20013, 7777], False),
    ("pcm 8000, critical bands", ["-r", "8000", "-k", "0"], 8000, False, [8000, 12345, 4000], False),
    ("wav 48000, set 2, bands 1..5", ["-k", "2", "-b", "1", "-c", "5"], 48000, True, [48000, 30011], False),
    # l_fft 900 > l_frame 500: a look-ahead of 200 samples; lengths at its edges
    ("pcm 32000, window longer than the frame", ["-r", "32000", "-k", "3", "-f", "500", "-l", "900"], 32000,
     False, [200 + 500 * 20, 200 + 500 * 20 - 1, 200 + 500 * 20 + 499, 200 + 500], False),
    ("wav 16000, raised window, set 0", ["-k", "0", "-l", "100", "-b", "2", "-c", "20"], 16000, True,
     [16000, 9999], False),
    ("pcm 16000 with VAD and mask", ["-r", "16000", "-k", "0"], 16000, False, [16000, 24321], True),
]


class CorpusValues(TempDirTest):
    """Every row holds the values of bandlvl --json for its pair, bit for bit."""

    def make_pairs(self, name, Fs, wav, lengths, vad_mask, options):
        rng = random.Random(name)
        l_frame = Fs // 50
        if "-f" in options:
            l_frame = int(options[options.index("-f") + 1])
        rows = []
        for k, n in enumerate(lengths):
            ref, proc = signal_pair(rng, n, Fs)
            ext = ".wav" if wav else ".pcm"
            paths = [self.path(name, f"ref{k}{ext}"), self.path(name, f"proc{k}{ext}")]
            os.makedirs(self.path(name), exist_ok=True)
            for p, samples in zip(paths, (ref, proc)):
                (write_wav(p, samples, Fs) if wav else write_pcm(p, samples))
            row = [f"pair {k}", os.path.relpath(paths[0], self.dir), os.path.relpath(paths[1], self.dir)]
            if vad_mask:
                frames = n // l_frame
                write_pcm(self.path(name, f"vad{k}.pcm"), [rng.choice((0, 1, 1, 7)) for _ in range(frames)])
                mask = []
                for _ in range(frames):
                    mask += [rng.choice((1, 1, 1, 0))] + [rng.randint(-3, 3) for _ in range(l_frame - 1)]
                write_pcm(self.path(name, f"mask{k}.pcm"), mask)
                row += [os.path.join(name, f"vad{k}.pcm"), os.path.join(name, f"mask{k}.pcm")]
            rows.append(row)
        return rows

    def test_rows_equal_the_command_line_bit_for_bit(self):
        for name, options, Fs, wav, lengths, vad_mask in VALUE_CASES:
            with self.subTest(case=name):
                if wav and not SOUND_FILES:
                    self.skipTest("this build reads only headerless PCM")
                folder = name.replace(" ", "_").replace(",", "")
                rows = self.make_pairs(folder, Fs, wav, lengths, vad_mask, options)
                columns = ("id", "reference", "processed") + (("vad", "mask") if vad_mask else ())
                listing = self.path(folder + ".tsv")
                write_list(listing, rows, columns)
                csv_path, jsonl_path = self.path(folder + ".csv"), self.path(folder + ".jsonl")
                corpus("--list", listing, *options, "--csv", csv_path, "--jsonl", jsonl_path, "-q",
                       check_status=0)
                table, records = read_csv(csv_path), read_jsonl(jsonl_path)
                self.assertEqual([r["id"] for r in table], [r[0] for r in rows])
                for row, csv_row, record in zip(rows, table, records):
                    bandlvl_options = options if "-r" in options else options + ["-r", str(Fs)]
                    expected = bandlvl_json(self.path(row[1]), self.path(row[2]), self.dir, bandlvl_options,
                                            *(self.path(p) for p in row[3:]))
                    self.check_row(csv_row, expected)
                    self.check_record(record, expected, row[0])

    def check_row(self, row, expected):
        self.assertEqual(row["status"], "ok", row["error"])
        self.assertEqual(single_bits(row["Fs"]), single_bits(expected["Fs"]))
        for count in ("frames_read", "frames_measured", "vad_active_frames"):
            self.assertEqual(int(row[count]), expected[count], count)
        for value in ("weighted_snr", "lsd_bin_mean", "lsd_band_mean"):
            self.assertEqual(single_bits(row[value]), single_bits(expected[value]), value)
        listed = {b["band"]: b for b in expected["bands"]}
        band_columns = [c for c in row if c.startswith("band_") and c.endswith("_db")]
        for column in band_columns:
            k = int(column.split("_")[1])
            if k not in listed:
                self.assertEqual(row[column], "", column)
                continue
            b = listed[k]
            self.assertEqual(double_bits(row[column]), double_bits(b["ratio_db"]), column)
            self.assertEqual(double_bits(row[f"band_{k}_sum_ref"]), double_bits(b["sum_ref"]))
            self.assertEqual(double_bits(row[f"band_{k}_sum_eval"]), double_bits(b["sum_eval"]))
        self.assertTrue(set(listed) <= {int(c.split("_")[1]) for c in band_columns})

    def check_record(self, record, expected, pair_id):
        self.assertEqual(record["id"], pair_id)
        self.assertEqual(record["status"], "ok")
        for key, value in expected.items():
            if key in NAME_FIELDS:
                continue
            self.assertIn(key, record)
            if key == "bands":
                self.assertEqual(len(record["bands"]), len(value))
                for got, want in zip(record["bands"], value):
                    self.assertEqual({k: double_bits(v) for k, v in got.items()},
                                     {k: double_bits(v) for k, v in want.items()})
            elif isinstance(value, float) or isinstance(record[key], float):
                self.assertEqual(double_bits(record[key]), double_bits(value), key)
            else:
                self.assertEqual(record[key], value, key)

    def test_any_number_of_workers_gives_the_same_bytes(self):
        names = make_folder_corpus(self.path("data"), pairs=30, seconds=1.5, Fs=16000, pcm_every=4)
        outputs = {}
        for jobs in (1, 8):
            out = self.path(f"j{jobs}")
            os.makedirs(out)
            corpus("--reference-dir", self.path("data", "reference"), "--processed-dir",
                   self.path("data", "processed"), "-r", "16000", "-k", "0", "-j", jobs, "-q",
                   "--csv", os.path.join(out, "t.csv"), "--jsonl", os.path.join(out, "t.jsonl"),
                   "--summary", os.path.join(out, "s.json"), check_status=0)
            outputs[jobs] = [read_bytes(os.path.join(out, n)) for n in ("t.csv", "t.jsonl", "s.json")]
        self.assertEqual(outputs[1], outputs[8])
        self.assertEqual([r["id"] for r in read_csv(self.path("j1", "t.csv"))], names)


def noise_pair(rng, n, delay, gain=0.5, noise=100.0):
    """A coloured noise reference and a scaled noisy copy of it lagging by delay
    samples (leading for delay < 0), as int16 lists: its delay has one clear
    correlation peak, unlike the tones of signal_pair."""
    ref, y = [], 0.0
    for _ in range(n):
        y = 0.6 * y + rng.gauss(0, 3000)
        ref.append(max(-32768, min(32767, int(y))))
    proc = [max(-32768, min(32767, int(gain * v + rng.gauss(0, noise)))) for v in ref]
    return ref, ([0] * delay + proc if delay >= 0 else proc[-delay:])


class CorpusDelay(TempDirTest):
    """--delay and --align: each row holds bandlvl's values with the same option
    bit for bit, the delay columns only with an option, and a pair whose delay
    cannot be estimated is an error row with bandlvl's message."""

    DELAYS = [1, 37, 160, 441, 800, -53]

    def setUp(self):
        super().setUp()
        rng = random.Random(13)
        self.rows = []
        for k, delay in enumerate(self.DELAYS):
            ref, proc = noise_pair(rng, 16000 + 997 * k, delay)
            write_pcm(self.path(f"ref{k}.pcm"), ref)
            write_pcm(self.path(f"proc{k}.pcm"), proc)
            self.rows.append([f"delayed {delay}", f"ref{k}.pcm", f"proc{k}.pcm"])
        write_pcm(self.path("unrelated.pcm"), [rng.randint(-3000, 3000) for _ in range(16000)])
        self.rows.append(["unrelated", "ref0.pcm", "unrelated.pcm"])
        self.listing = self.path("pairs.tsv")
        write_list(self.listing, self.rows)

    def run_corpus(self, stem, *options, extra=(), status=1):
        csv_path, jsonl_path = self.path(stem + ".csv"), self.path(stem + ".jsonl")
        corpus("--list", self.listing, "-r", "16000", "-k", "0", *options, "--csv", csv_path, "--jsonl",
               jsonl_path, "-q", "-j", "3", *extra, check_status=status)
        return csv_path, jsonl_path

    def test_rows_equal_the_command_line_with_the_same_option(self):
        values = CorpusValues()
        for options in (["--align"], ["--align", "20"], ["--delay", "160"], ["--delay", "-53"]):
            with self.subTest(options=options):
                csv_path, jsonl_path = self.run_corpus("t", *options, extra=("--overwrite",),
                                                      status=1 if options[0] == "--align" else 0)
                table, records = read_csv(csv_path), read_jsonl(jsonl_path)
                self.assertEqual([r["id"] for r in table], [r[0] for r in self.rows])
                for row, csv_row, record, true_delay in zip(self.rows, table, records, self.DELAYS + [None]):
                    searched = 320 if options == ["--align", "20"] else 8000
                    if options[0] == "--align" and (true_delay is None or abs(true_delay) > searched):
                        self.assertEqual(csv_row["status"], "error")
                        failed = subprocess.run(
                            [BANDLVL, "-i", csv_row["reference"], "-o", csv_row["processed"], "-r", "16000",
                             "-k", "0", "-t", self.path("x.txt"), *options, "--quiet"],
                            capture_output=True, text=True, cwd=self.dir)
                        self.assertEqual(failed.returncode, 1)
                        self.assertEqual(csv_row["error"], failed.stderr.strip().splitlines()[-1])
                        self.assertEqual(record["error"], csv_row["error"])
                        continue
                    expected = bandlvl_json(self.path(row[1]), self.path(row[2]), self.dir,
                                            ["-r", "16000", "-k", "0", *options])
                    values.check_row(csv_row, expected)
                    values.check_record(record, expected, row[0])
                    self.assertEqual(int(csv_row["delay_samples"]), expected["delay_samples"])
                    if options[0] == "--align":
                        self.assertEqual(expected["delay_samples"], true_delay)
                        self.assertEqual(double_bits(csv_row["delay_peak"]), double_bits(expected["delay_peak"]))
                    else:
                        self.assertEqual(csv_row["delay_peak"], "")
                        self.assertIsNone(record["delay_peak"])
        plain_csv, plain_jsonl = self.run_corpus("plain", status=0)
        self.assertNotIn("delay_", read_bytes(plain_csv).decode() + read_bytes(plain_jsonl).decode())

    def test_resume_and_merge_keep_the_delay_columns(self):
        whole = [read_bytes(p) for p in self.run_corpus("whole", "--align")]
        for k in range(3):
            self.run_corpus("shard", "--align", extra=("--shard", f"{k}/3"), status=None)
        corpus("merge", "--shards", 3, "--csv", self.path("shard.csv"), "--jsonl", self.path("shard.jsonl"), "-q")
        self.assertEqual([read_bytes(self.path("shard" + ext)) for ext in (".csv", ".jsonl")], whole)
        for path, data in zip((self.path("cut.csv"), self.path("cut.jsonl")), whole):
            with open(path, "wb") as f:
                f.write(data[:len(data) // 2])
            copy_record(path.replace("cut.", "whole."), path)
        self.assertEqual([read_bytes(p) for p in self.run_corpus("cut", "--align", extra=("--resume",))], whole)
        # a table written without the delay columns is not resumed with them
        self.run_corpus("cut", extra=("--resume",), status=2)

    def test_both_options_or_a_bad_range_are_refused(self):
        for options in (["--delay", "5", "--align"], ["--align", "--delay", "5"], ["--align", "9000"],
                        ["--align", "0"], ["--align", "soon"], ["--delay", "1.5"]):
            with self.subTest(options=options):
                r = corpus("--list", self.listing, "-r", "16000", *options, "--csv", self.path("r.csv"), "-q")
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertFalse(os.path.exists(self.path("r.csv")))


def peak_memory_kib(argv):
    """The peak resident memory of a run of argv, in KiB (from a fresh parent)."""
    probe = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True, "
             "stdout=subprocess.DEVNULL); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    return int(subprocess.run([sys.executable, "-c", probe, *argv], check=True, capture_output=True,
                              text=True).stdout)


class CorpusMemory(TempDirTest):
    def test_files_are_streamed_whatever_their_length(self):
        rng = random.Random(10)
        ref, proc = signal_pair(rng, 16000, 16000)
        one_second = [bytes(), bytes()]
        for k, samples in enumerate((ref, proc)):
            one_second[k] = struct.pack(f"<{len(samples)}h", *samples)
        peaks = {}
        for minutes in (1, 20):
            for k, side in enumerate(("ref", "proc")):
                with open(self.path(f"{side}{minutes}.pcm"), "wb") as f:
                    f.write(one_second[k] * (60 * minutes))
            write_list(self.path(f"l{minutes}.tsv"), [("p", f"ref{minutes}.pcm", f"proc{minutes}.pcm")])
            peaks[minutes] = peak_memory_kib([CORPUS, "--list", self.path(f"l{minutes}.tsv"), "-r", "16000",
                                              "-j", "1", "-q", "--csv", self.path("t.csv"), "--overwrite"])
        self.assertEqual(read_csv(self.path("t.csv"))[0]["frames_read"], str(20 * 60 * 50))
        # Two 20-minute files hold 73 MiB; read whole they would show here.
        self.assertLess(peaks[20] - peaks[1], 4096, peaks)


class CorpusFolders(TempDirTest):
    """Pairs from two folders: relative paths, recursively, sound by header."""

    @needs_sound_files
    def test_matching_nested_folders_missing_counterparts_and_other_files(self):
        rng = random.Random(3)
        ref, proc = signal_pair(rng, 4000, 16000)
        files = {
            # relative path: (in reference, in processed, kind)
            "a.wav": (True, True, "wav"),
            "deep/er/b c.wav": (True, True, "wav"),
            "deep/er/only reference.wav": (True, False, "wav"),
            "only processed.pcm": (False, True, "pcm"),
            'odd, "quoted".raw': (True, True, "pcm"),
            "x/readme.txt": (True, True, "text"),
            "x/notes.wav.bak": (True, False, "text"),
            "looks like a wav.wav": (True, True, "text"),
        }
        for rel, (in_ref, in_proc, kind) in files.items():
            for side, present, samples in (("ref", in_ref, ref), ("proc", in_proc, proc)):
                if not present:
                    continue
                p = self.path(side, rel)
                if kind == "wav":
                    write_wav(p, samples, 16000)
                elif kind == "pcm":
                    write_pcm(p, samples)
                else:
                    os.makedirs(os.path.dirname(p), exist_ok=True)
                    with open(p, "w") as f:
                        f.write("not a signal\n")
        r = corpus("--reference-dir", self.path("ref"), "--processed-dir", self.path("proc"), "-r", "16000",
                   "--csv", self.path("t.csv"), check_status=1)
        rows = read_csv(self.path("t.csv"))
        # A file named as a sound file is one, as for bandlvl -i: its pair says why it cannot be read.
        expected_ids = sorted(['a.wav', 'deep/er/b c.wav', 'deep/er/only reference.wav',
                               'odd, "quoted".raw', 'only processed.pcm', 'looks like a wav.wav'])
        self.assertEqual([row["id"] for row in rows], expected_ids)
        by_id = {row["id"]: row for row in rows}
        for ok in ("a.wav", "deep/er/b c.wav", 'odd, "quoted".raw'):
            self.assertEqual(by_id[ok]["status"], "ok", by_id[ok]["error"])
            self.assertEqual(by_id[ok]["reference"], os.path.join(self.path("ref"), ok))
        self.assertEqual(by_id["deep/er/only reference.wav"]["error"],
                         "no processed file " + self.path("proc", "deep/er/only reference.wav"))
        self.assertEqual(by_id["only processed.pcm"]["error"],
                         "no reference file " + self.path("ref", "only processed.pcm"))
        self.assertTrue(by_id["looks like a wav.wav"]["error"].startswith(
            "Error in reference input file: " + self.path("ref", "looks like a wav.wav") +
            " is not a readable sound file ("), by_id["looks like a wav.wav"]["error"])
        # readme.txt twice and notes.wav.bak
        self.assertIn("3 files ignored: neither sound files nor .pcm or .raw", r.stderr)
        # The same pair of files as one bandlvl run.
        self.assertEqual(by_id["a.wav"]["frames_read"], str(4000 // 320))

    @needs_sound_files
    def test_vad_files_match_by_relative_path_with_any_extension(self):
        rng = random.Random(4)
        for rel in ("s1/u.wav", "s2/v.wav", "w.wav"):
            ref, proc = signal_pair(rng, 6400, 16000)
            write_wav(self.path("ref", rel), ref, 16000)
            write_wav(self.path("proc", rel), proc, 16000)
        write_pcm(self.path("vad", "s1", "u.vad"), [1, 0] * 10)
        write_pcm(self.path("vad", "s2", "v.wav"), [1] * 20)
        corpus("--reference-dir", self.path("ref"), "--processed-dir", self.path("proc"), "--vad-dir",
               self.path("vad"), "--csv", self.path("t.csv"), "-q", check_status=1)
        rows = {row["id"]: row for row in read_csv(self.path("t.csv"))}
        self.assertEqual(rows["s1/u.wav"]["vad"], self.path("vad", "s1", "u.vad"))
        self.assertEqual(rows["s1/u.wav"]["vad_active_frames"], "10")
        self.assertEqual(rows["s2/v.wav"]["vad_active_frames"], "20")
        self.assertEqual(rows["w.wav"]["error"], "no VAD file for w.wav")


class CorpusBadPairs(TempDirTest):
    """A bad pair is a row with its message; the other pairs are measured."""

    @needs_sound_files
    def test_every_kind_of_bad_pair(self):
        rng = random.Random(5)
        ref, proc = signal_pair(rng, 8000, 16000)
        write_pcm(self.path("ref.pcm"), ref)
        write_pcm(self.path("proc.pcm"), proc)
        write_wav(self.path("a44k.wav"), ref, 44100)
        write_wav(self.path("stereo.wav"), ref, 16000, channels=2)
        write_pcm(self.path("short.pcm"), ref[:300])
        write_pcm(self.path("vad_short.pcm"), [1] * 10)
        write_pcm(self.path("mask_short.pcm"), [1] * 320 * 10)
        write_pcm(self.path("mask_none.pcm"), [0] * 8000)
        with open(self.path("broken.wav"), "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00WAVEjunkjunkjunk")
        os.makedirs(self.path("a folder"))
        cases = [
            # id, reference, processed, vad, mask, expected error (or None: measured)
            ("good", "ref.pcm", "proc.pcm", "", "", None),
            # The command line's messages, on one line.
            ("missing", "nothing.pcm", "proc.pcm", "", "",
             f"Error opening reference input file: {self.path('nothing.pcm')} !!"),
            ("folder", "ref.pcm", "a folder", "", "",
             f"Error opening evaluated input file: {self.path('a folder')} !!"),
            ("no vad", "ref.pcm", "proc.pcm", "none.pcm", "",
             f"Error opening VAD input file: {self.path('none.pcm')} !!"),
            ("rate", "a44k.wav", "proc.pcm", "", "", f"Error in reference input file: {self.path('a44k.wav')}"
             " holds 1 channel at 44100 Hz, not 1 channel at 16000 Hz !!"),
            ("channels", "ref.pcm", "stereo.wav", "", "", f"Error in evaluated input file: {self.path('stereo.wav')}"
             " holds 2 channels at 16000 Hz, not 1 channel at 16000 Hz !!"),
            ("broken", "broken.wav", "proc.pcm", "", "",
             f"Error in reference input file: {self.path('broken.wav')} is not a readable sound file ("),
            ("short vad", "ref.pcm", "proc.pcm", "vad_short.pcm", "",
             "Warning: execution terminated caused by missing data in the VAD file: "
             f"{self.path('vad_short.pcm')} holds 10 flags for 25 frames"),
            ("short mask", "ref.pcm", "proc.pcm", "", "mask_short.pcm",
             "Warning: execution terminated caused by missing data in the mask file: "
             "the mask file must have the same length as the Noise suppressed output!"),
            ("no frame", "short.pcm", "proc.pcm", "", "", "no frame measured (0 frames read)"),
            ("all masked", "ref.pcm", "proc.pcm", "", "mask_none.pcm", "no frame measured (25 frames read)"),
            ("good again", "proc.pcm", "ref.pcm", "", "", None),
        ]
        write_list(self.path("pairs.tsv"), [c[:5] for c in cases], ("id", "reference", "processed", "vad", "mask"))
        r = corpus("--list", self.path("pairs.tsv"), "-r", "16000", "--csv", self.path("t.csv"),
                   "--jsonl", self.path("t.jsonl"), check_status=1)
        rows, records = read_csv(self.path("t.csv")), read_jsonl(self.path("t.jsonl"))
        self.assertEqual([row["id"] for row in rows], [c[0] for c in cases])
        for (pair_id, *_, error), row, record in zip(cases, rows, records):
            with self.subTest(pair=pair_id):
                if error is None:
                    self.assertEqual((row["status"], row["error"]), ("ok", ""))
                    self.assertEqual(record["status"], "ok")
                    continue
                self.assertEqual(row["status"], "error")
                self.assertEqual(record["status"], "error")
                self.assertEqual(record["error"], row["error"])
                if error.endswith("("):
                    self.assertTrue(row["error"].startswith(error) and len(row["error"]) > len(error), row["error"])
                else:
                    self.assertEqual(row["error"], error)
                self.assertEqual(row["weighted_snr"], "")
        self.assertIn("12 pairs: 2 measured, 10 failed", r.stdout)

    @needs_sound_files
    def test_refused_sound_files_among_workers_leave_the_others_alone(self):
        # A refused sound file's descriptor is closed once, never a second time
        # under another worker that has just opened its own files.
        rng = random.Random(11)
        ref, proc = signal_pair(rng, 640, 16000)
        write_wav(self.path("ref.wav"), ref, 16000)
        write_wav(self.path("proc.wav"), proc, 16000)
        with open(self.path("broken.wav"), "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00WAVEjunkjunkjunk")
        rows = [(f"p{k}", "broken.wav" if k % 2 else "ref.wav", "proc.wav") for k in range(2000)]
        write_list(self.path("pairs.tsv"), rows)
        for attempt in range(3):
            corpus("--list", self.path("pairs.tsv"), "-j", "8", "--csv", self.path("t.csv"), "-q", "--overwrite",
                   check_status=1)
            statuses = [row["status"] for row in read_csv(self.path("t.csv"))]
            self.assertEqual(statuses, ["ok", "error"] * 1000, f"attempt {attempt}")

    def test_signals_shorter_than_the_look_ahead(self):
        rng = random.Random(9)
        ref, proc = signal_pair(rng, 3000, 16000)
        write_pcm(self.path("ref.pcm"), ref)
        write_pcm(self.path("proc.pcm"), proc)
        write_pcm(self.path("tiny.pcm"), ref[:100])
        # -f 320 -l 900: the window reaches 290 samples past the first frame.
        cases = [("ok", "ref.pcm", "proc.pcm", ""),
                 ("reference", "tiny.pcm", "proc.pcm",
                  "Warning: execution terminated caused by missing data in the original signal file!"),
                 ("processed", "ref.pcm", "tiny.pcm",
                  "Warning: execution terminated caused by missing data in the processed signal file!")]
        write_list(self.path("pairs.tsv"), [c[:3] for c in cases])
        corpus("--list", self.path("pairs.tsv"), "-r", "16000", "-f", "320", "-l", "900", "--csv",
               self.path("t.csv"), "-q", check_status=1)
        self.assertEqual([(row["id"], row["error"]) for row in read_csv(self.path("t.csv"))],
                         [(c[0], c[3]) for c in cases])

    @needs_sound_files
    def test_rate_from_headers(self):
        rng = random.Random(6)
        ref, proc = signal_pair(rng, 8000, 16000)
        write_wav(self.path("r16.wav"), ref, 16000)
        write_wav(self.path("p16.wav"), proc, 16000)
        write_wav(self.path("p8.wav"), proc, 8000)
        write_wav(self.path("r44.wav"), ref, 44100)
        write_wav(self.path("st.wav"), ref, 16000, channels=2)
        write_pcm(self.path("p.pcm"), proc)
        cases = [
            ("ok", "r16.wav", "p16.wav", None),
            ("headerless", "r16.wav", "p.pcm", self.path("p.pcm") + " has no header: give the rate with -r"),
            ("unsupported", "r44.wav", "r44.wav", self.path("r44.wav") +
             ": Fs is 44100 Hz, not one of the supported rates 8000, 16000, 32000, 48000 Hz; 44100 Hz is an extended"
             " rate, measured with --extended-rates"),
            ("different", "r16.wav", "p8.wav", self.path("r16.wav") + " is at 16000 Hz but " +
             self.path("p8.wav") + " at 8000 Hz"),
            ("stereo", "st.wav", "p16.wav", self.path("st.wav") + " holds 2 channels, not 1"),
        ]
        write_list(self.path("pairs.tsv"), [c[:3] for c in cases])
        corpus("--list", self.path("pairs.tsv"), "--csv", self.path("t.csv"), "-q", check_status=1)
        for (pair_id, _, _, error), row in zip(cases, read_csv(self.path("t.csv"))):
            self.assertEqual(row["id"], pair_id)
            self.assertEqual(row["error"], error or "")
        self.assertEqual(read_csv(self.path("t.csv"))[0]["Fs"], "16000")


    @needs_sound_files
    def test_sound_file_errors_are_the_same_bytes_at_any_jobs(self):
        # Empty WAV files among good ones: each refusal names the decoder's
        # reason for that file, not what another worker's open left behind.
        rng = random.Random(16)
        ref, proc = signal_pair(rng, 1600, 16000)
        rows = []
        for k in range(30):
            write_wav(self.path(f"r{k}.wav"), ref, 16000)
            write_wav(self.path(f"p{k}.wav"), proc, 16000)
            open(self.path(f"empty{k}.wav"), "wb").close()
            rows += [(f"good{k}", f"r{k}.wav", f"p{k}.wav"), (f"empty{k}", f"r{k}.wav", f"empty{k}.wav")]
        write_list(self.path("pairs.tsv"), rows)
        tables = set()
        for _ in range(20):
            if os.path.exists(self.path("t.csv")):
                os.remove(self.path("t.csv"))
            corpus("--list", self.path("pairs.tsv"), "--csv", self.path("t.csv"), "-j", "16", "-q", check_status=1)
            tables.add(read_bytes(self.path("t.csv")))
        self.assertEqual(len(tables), 1)
        rows = read_csv(self.path("t.csv"))
        self.assertEqual([row["status"] for row in rows], ["ok", "error"] * 30)
        for row in rows[1::2]:
            self.assertEqual(row["error"], f"Error in evaluated input file: {self.path(row['id'] + '.wav')} is not a "
                             "readable sound file (Format not recognised.) !!")


def corpus_args(test, jobs=3):
    return ["--reference-dir", test.path("data", "reference"), "--processed-dir",
            test.path("data", "processed"), "-r", "16000", "-k", "0", "-j", str(jobs)]


def outputs(test, stem):
    return ["--csv", test.path(stem + ".csv"), "--jsonl", test.path(stem + ".jsonl"),
            "--summary", test.path(stem + ".json")]


def output_bytes(test, stem):
    return [read_bytes(test.path(stem + ext)) for ext in (".csv", ".jsonl", ".json")]


class CorpusResume(TempDirTest):
    """An interrupted run, resumed, ends with the bytes of an uninterrupted one."""

    def setUp(self):
        super().setUp()
        names = make_folder_corpus(self.path("data"), pairs=48, seconds=6.0, Fs=16000, pcm_every=5)
        # one bad pair among them, and a name with a line feed (a quoted CSV field)
        os.remove(self.path("data", "processed", names[7]))
        self.odd_name = "line\nfeed" + os.path.splitext(names[0])[1]
        for side in ("reference", "processed"):
            shutil.copy(self.path("data", side, names[0]), self.path("data", side, self.odd_name))
        started = time.monotonic()
        corpus(*corpus_args(self), *outputs(self, "whole"), "-q", check_status=1)
        self.run_seconds = time.monotonic() - started
        self.whole = output_bytes(self, "whole")

    def test_killed_at_random_moments_then_resumed(self):
        rng = random.Random(7)
        kills = 0
        for attempt in range(6):
            for ext in (".csv", ".jsonl", ".json"):
                if os.path.exists(self.path("run" + ext)):
                    os.remove(self.path("run" + ext))
            resume = []
            while True:
                with subprocess.Popen([CORPUS, *corpus_args(self), *outputs(self, "run"), "-q", *resume],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) as p:
                    try:
                        p.wait(timeout=rng.uniform(0.0, self.run_seconds))
                    except subprocess.TimeoutExpired:
                        p.send_signal(signal.SIGKILL)
                        p.wait()
                        kills += 1
                    errors = p.stderr.read()
                resume = ["--resume"]
                if p.returncode in (0, 1):
                    break
                self.assertEqual(p.returncode, -signal.SIGKILL, errors)
            self.assertEqual(output_bytes(self, "run"), self.whole, f"attempt {attempt}")
        self.assertGreater(kills, 0)

    def test_torn_last_rows_are_cut_and_rewritten(self):
        csv_bytes, jsonl_bytes = self.whole[0], self.whole[1]
        rng = random.Random(8)
        inside_quotes = csv_bytes.index(f'"{self.odd_name}"'.encode()) + len(b'"line\n')
        for cut in [1, 10, inside_quotes, len(csv_bytes) // 2, len(csv_bytes) - 1] + \
                [rng.randrange(len(csv_bytes)) for _ in range(6)]:
            with self.subTest(cut=cut):
                jsonl_cut = rng.randrange(len(jsonl_bytes))
                with open(self.path("run.csv"), "wb") as f:
                    f.write(csv_bytes[:cut])
                with open(self.path("run.jsonl"), "wb") as f:
                    f.write(jsonl_bytes[:jsonl_cut])
                for ext in (".csv", ".jsonl"):
                    copy_record(self.path("whole" + ext), self.path("run" + ext))
                corpus(*corpus_args(self), *outputs(self, "run"), "-q", "--resume", check_status=1)
                self.assertEqual(output_bytes(self, "run"), self.whole)

    def test_resume_refuses_a_table_with_other_columns(self):
        r = corpus(*corpus_args(self)[:-4], "-k", "1", *outputs(self, "whole"), "--resume", "-q",
                   check_status=2)
        self.assertIn("has other columns than this run writes", r.stderr)


    def test_foreign_records_are_refused_with_their_line(self):
        # Records that this tool does not write, as the second line of a table
        # to resume or of a shard to merge: refused (status 2) naming the line.
        jsonl = read_bytes(self.path("whole.jsonl")).decode().splitlines(keepends=True)
        record = json.loads(jsonl[0])
        band_without_sum = dict(record, bands=[{k: v for k, v in record["bands"][0].items() if k != "sum_ref"}])
        foreign = ['{"id":"x","status":"ok"}', '{"id":"x","status":7}', dict(record, bands=[1]),
                   dict(record, bands=[dict(record["bands"][0], band="3")]),
                   dict(record, bands=[dict(record["bands"][0], band="a")]), band_without_sum, "hello"]
        # written as the tool writes its records, the fields in its order
        foreign = [f if isinstance(f, str) else json.dumps(f, separators=(",", ":")) for f in foreign]
        for line in foreign:
            for last in ("\n", ""):  # a foreign last line is refused too, not cut
                with self.subTest(line=line, last=last):
                    text = (jsonl[0] + line + last).encode()
                    for path in (self.path("run.jsonl"), self.path("p.0-of-1.jsonl")):
                        with open(path, "wb") as f:
                            f.write(text)
                    r = corpus(*corpus_args(self), "--jsonl", self.path("run.jsonl"), "-q", "--resume",
                               check_status=2)
                    self.assertIn("run.jsonl: line 2 is not a record of this tool: ", r.stderr)
                    self.assertEqual(read_bytes(self.path("run.jsonl")), text)
                    r = corpus("merge", "--shards", "1", "--jsonl", self.path("p.jsonl"), "-q", check_status=2)
                    self.assertIn("p.0-of-1.jsonl: line 2 is not a record of this tool: ", r.stderr)


class CorpusShards(TempDirTest):
    def test_merged_shards_equal_one_run(self):
        make_folder_corpus(self.path("data"), pairs=23, seconds=1.0, Fs=16000, pcm_every=6)
        corpus(*corpus_args(self), *outputs(self, "one"), "-q", check_status=0)
        for shards in (1, 3, 5):
            with self.subTest(shards=shards):
                for k in range(shards):
                    corpus(*corpus_args(self), *outputs(self, "part"), "--shard", f"{k}/{shards}", "-q",
                           check_status=0)
                r = corpus("merge", "--shards", shards, *outputs(self, "part"), check_status=0)
                self.assertEqual(output_bytes(self, "part"), output_bytes(self, "one"))
                self.assertIn("23 pairs: 23 measured, 0 failed", r.stdout)

    def test_json_lines_alone_resume_and_merge(self):
        make_folder_corpus(self.path("data"), pairs=10, seconds=1.0, Fs=16000)
        one = ["--jsonl", self.path("one.jsonl"), "--summary", self.path("one.json")]
        corpus(*corpus_args(self), *one, "-q", check_status=0)
        for k in range(2):
            corpus(*corpus_args(self), "--jsonl", self.path("p.jsonl"), "--summary", self.path("p.json"),
                   "--shard", f"{k}/2", "-q", check_status=0)
        part = self.path("p.0-of-2.jsonl")
        text = read_bytes(part)
        with open(part, "wb") as f:
            f.write(text[:len(text) // 2])
        corpus(*corpus_args(self), "--jsonl", self.path("p.jsonl"), "--shard", "0/2", "--resume", "-q",
               check_status=0)
        corpus("merge", "--shards", "2", "--jsonl", self.path("p.jsonl"), "--summary", self.path("p.json"), "-q",
               check_status=0)
        self.assertEqual(read_bytes(self.path("p.jsonl")), read_bytes(self.path("one.jsonl")))
        self.assertEqual(read_bytes(self.path("p.json")), read_bytes(self.path("one.json")))

    def test_merge_refuses_a_missing_or_unfinished_shard(self):
        make_folder_corpus(self.path("data"), pairs=9, seconds=1.0, Fs=16000)
        for k in range(3):
            corpus(*corpus_args(self), "--csv", self.path("t.csv"), "--shard", f"{k}/3", "-q", check_status=0)
        csv_1 = self.path("t.1-of-3.csv")
        whole = read_bytes(csv_1)
        with open(csv_1, "wb") as f:
            f.write(whole[:whole.rindex(b"\n", 0, len(whole) - 1) + 1])
        r = corpus("merge", "--shards", "3", "--csv", self.path("t.csv"), check_status=3)
        self.assertIn("t.1-of-3.csv is incomplete: it holds 2 of its 3 rows: resume that shard (--shard 1/3 "
                      "--resume)", r.stderr)
        os.remove(csv_1)
        r = corpus("merge", "--shards", "3", "--csv", self.path("t.csv"), check_status=3)
        self.assertIn("no shard file " + csv_1, r.stderr)


def move_pair(test, name, to):
    """Moves a pair's two files out of the corpus (to "aside") or back in (to "data")."""
    for side in ("reference", "processed"):
        source = test.path("aside" if to == "data" else "data", side, name)
        target = test.path(to, side, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.replace(source, target)


def record_of(path):
    with open(path + ".settings.json") as f:
        return json.load(f)


def fnv1a_64(ids):
    """The digest of ids in order, as the records give it: 64-bit FNV-1a over each id's bytes and a NUL."""
    h = 0xcbf29ce484222325
    for each in ids:
        for byte in os.fsencode(each) + b"\0":
            h = ((h ^ byte) * 0x100000001b3) % 2 ** 64
    return f"{h:016x}"


class CorpusRecords(TempDirTest):
    """The record beside each table: resume and merge refuse tables made otherwise,
    resume measures failed pairs again and follows the pair order, a new run does not
    replace a table unless told to."""

    def test_resume_refuses_a_table_made_with_other_settings(self):
        names = make_folder_corpus(self.path("data"), pairs=3, seconds=0.5, Fs=16000, pcm_every=2)
        for name in names:
            write_pcm(self.path("data", "vad", name), [1] * 40)
        folders = corpus_args(self)[:4]
        base = folders + ["-r", "16000", "-k", "0"]
        # the options of the table's run, of the resume, and the difference named
        cases = [
            (base, base + ["-f", "160"], 'frame_length "Fs/50" (this run: 160)'),
            (base, base + ["-l", "640"], 'fft_length "frame length" (this run: 640)'),
            (base, base + ["-b", "2", "-c", "20"], "start_band 0 (this run: 2); stop_band 24 (this run: 20)"),
            (base, folders + ["-k", "0"], "rate 16000 (this run: \"from the files' headers\")"),
            (base, base + ["--extended-rates"], "extended_rates false (this run: true)"),
            (base, base + ["--vad-dir", self.path("data", "vad")], "vad_files false (this run: true)"),
            (base + ["--vad-dir", self.path("data", "vad")], base + ["--vad-dir", self.path("data", "vad"),
                                                                     "--vad-missing", "none"],
             'vad_missing "error" (this run: "none")'),
            (base + ["--delay", "5"], base + ["--delay", "7"], 'delay "given, 5 samples" (this run: "given, 7 samples")'),
            (base + ["--align", "100"], base + ["--align"],
             'delay "estimated within 100 ms" (this run: "estimated within 500 ms")'),
            (base, base + ["--strict"], "strict false (this run: true)"),
            (base, base, 'version "0.9" (this run: "1.0.0")'),
        ]
        t = self.path("t")
        # The record itself, against the options of the run.
        corpus(*base, *outputs(self, "t"), "-q")
        record = record_of(t + ".jsonl")
        self.assertEqual(record["settings"], {
            "version": "1.0.0", "rate": 16000, "extended_rates": False, "frame_length": "Fs/50",
            "fft_length": "frame length", "band_set": 0, "start_band": 0, "stop_band": 24, "vad_files": False,
            "vad_missing": "error", "mask_files": False, "delay": "none", "strict": False})
        self.assertEqual(record["pairs"], {"count": 3, "ids_digest": fnv1a_64(names)})
        self.assertEqual((record["shard"], record["rows"]), ({"index": 0, "of": 1}, record["pairs"]))
        self.assertTrue(read_bytes(t + ".csv").startswith(b"id,reference,processed,"))  # the table stays plain CSV
        for made, now, difference in cases:
            with self.subTest(now=now[4:]):
                corpus(*made, *outputs(self, "t"), "-q", "--overwrite")
                if "0.9" in difference:
                    for ext in (".csv", ".jsonl"):
                        record = record_of(t + ext)
                        record["settings"]["version"] = "0.9"
                        with open(t + ext + ".settings.json", "w") as f:
                            json.dump(record, f)
                before = output_bytes(self, "t") + [read_bytes(t + ".csv.settings.json")]
                r = corpus(*now, *outputs(self, "t"), "-q", "--resume", check_status=2)
                self.assertEqual(r.stderr, f"bandlvl-corpus: {t}.csv was made with other settings: {difference}: "
                                 "resume it with its own options, or measure it anew with --overwrite\n")
                self.assertEqual(output_bytes(self, "t") + [read_bytes(t + ".csv.settings.json")], before)
        # A table with rows but without its record is not resumed.
        os.remove(t + ".csv.settings.json")
        r = corpus(*base, "--csv", t + ".csv", "-q", "--resume", check_status=2)
        self.assertIn(f"{t}.csv has no record of how it was made ({t}.csv.settings.json)", r.stderr)

    def test_resume_measures_failed_and_added_pairs_in_pair_order(self):
        # 3000 pairs of a list over three pairs of files: a table large enough
        # that kills land in every phase of a resume, its rewrite included.
        names = make_folder_corpus(self.path("data"), pairs=3, seconds=0.3, Fs=16000)
        shutil.copy(self.path("data", "processed", names[2]), self.path("late.pcm"))

        def pair(k):
            files = names[k % 3]
            return (f"p{k:04d}", os.path.join("data", "reference", files),
                    "late.pcm" if k == 5 else os.path.join("data", "processed", files))
        whole_list = [pair(k) for k in range(3000)]
        # The earlier run had rows of pairs gone since, lacked every tenth pair,
        # and found the processed file of p0005 missing (an error row).
        earlier_list = []
        for k in range(3000):
            if k % 150 == 7:
                earlier_list.append((f"p{k:04d}-gone", *pair(k)[1:]))
            if k % 10 != 3:
                earlier_list.append(pair(k))
        write_list(self.path("whole.tsv"), whole_list)
        write_list(self.path("earlier.tsv"), earlier_list)
        args = ["-r", "16000", "-k", "0", "-j", "2", "-q"]
        corpus("--list", self.path("whole.tsv"), *args, *outputs(self, "whole"), check_status=0)
        whole = output_bytes(self, "whole") + [read_bytes(self.path("whole.csv.settings.json"))]
        os.rename(self.path("late.pcm"), self.path("late.pcm.aside"))
        corpus("--list", self.path("earlier.tsv"), *args, *outputs(self, "t"), check_status=1)
        os.rename(self.path("late.pcm.aside"), self.path("late.pcm"))
        files = [self.path("t" + ext) for ext in (".csv", ".jsonl", ".json", ".csv.settings.json",
                                                   ".jsonl.settings.json")]
        earlier = [read_bytes(p) for p in files]

        def restore():
            for path, data in zip(files, earlier):
                with open(path, "wb") as f:
                    f.write(data)
        run = [CORPUS, "--list", self.path("whole.tsv"), *args, *outputs(self, "t"), "--resume"]

        # --keep-errors: the error row stays; the rows of pairs gone are dropped, counted.
        r = corpus(*run[1:], "--keep-errors", check_status=1)
        rows = read_csv(self.path("t.csv"))
        self.assertEqual([row["id"] for row in rows], [p[0] for p in whole_list])
        self.assertEqual([row["id"] for row in rows if row["status"] == "error"], ["p0005"])
        self.assertEqual(r.stderr, "".join(f"bandlvl-corpus: {self.path('t' + ext)}: 20 rows of pairs no longer in "
                                           "the run dropped\n" for ext in (".csv", ".jsonl")))
        # Without it the failed pair is measured again. Killed at moments over
        # the length of a resume, then resumed, the table ends as one run over
        # the pairs now listed, never with a row doubled.
        seconds = []
        for _ in range(2):
            restore()
            started = time.monotonic()
            corpus(*run[1:], check_status=0)
            seconds.append(time.monotonic() - started)
            self.assertEqual(output_bytes(self, "t") + [read_bytes(self.path("t.csv.settings.json"))], whole)
        kills = 0
        for fraction in (0.1, 0.3, 0.5, 0.7, 0.8, 0.9, 0.95):
            restore()
            with subprocess.Popen(run, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) as p:
                try:
                    p.wait(timeout=fraction * min(seconds))
                except subprocess.TimeoutExpired:
                    p.send_signal(signal.SIGKILL)
                    p.wait()
                    kills += 1
                errors = p.stderr.read().decode()
            self.assertIn(p.returncode, (0, -signal.SIGKILL), errors)
            ids = [row["id"] for row in read_csv(self.path("t.csv"))]
            self.assertEqual(len(ids), len(set(ids)), f"a row doubled (killed at {fraction})")
            corpus(*run[1:], check_status=0)
            self.assertEqual(output_bytes(self, "t") + [read_bytes(self.path("t.csv.settings.json"))], whole,
                             f"killed at {fraction}")
            self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".being-written")], [])
        self.assertGreater(kills, 0)

    def test_a_linked_table_is_rewritten_where_the_link_points(self):
        names = make_folder_corpus(self.path("data"), pairs=4, seconds=0.3, Fs=16000)
        corpus(*corpus_args(self), "--csv", self.path("whole.csv"), "-q", check_status=0)
        move_pair(self, names[1], "aside")
        os.makedirs(self.path("real"))
        os.symlink(os.path.join("real", "t.csv"), self.path("t.csv"))
        corpus(*corpus_args(self), "--csv", self.path("t.csv"), "-q", check_status=0)
        move_pair(self, names[1], "data")
        corpus(*corpus_args(self), "--csv", self.path("t.csv"), "-q", "--resume", check_status=0)
        self.assertEqual(os.readlink(self.path("t.csv")), os.path.join("real", "t.csv"))
        self.assertEqual(read_bytes(self.path("real", "t.csv")), read_bytes(self.path("whole.csv")))
        self.assertEqual(sorted(os.listdir(self.path("real"))), ["t.csv"])

    def test_a_new_run_does_not_replace_a_table_unless_told_to(self):
        make_folder_corpus(self.path("data"), pairs=3, seconds=0.5, Fs=16000)
        corpus(*corpus_args(self), *outputs(self, "t"), "-q", check_status=0)
        whole = output_bytes(self, "t")
        with open(self.path("notes.csv"), "w") as f:
            f.write("my notes\n")
        for table in ("t.csv", "notes.csv"):
            with self.subTest(table=table):
                r = corpus(*corpus_args(self), "-k", "1", "--csv", self.path(table), "--summary", self.path("t.json"),
                           "-q", check_status=2)
                self.assertEqual(r.stderr, f"bandlvl-corpus: {self.path(table)} is not empty: give --resume to finish "
                                 "its table, or --overwrite to measure every pair anew\n")
        self.assertEqual(output_bytes(self, "t"), whole)
        self.assertEqual(read_bytes(self.path("notes.csv")), b"my notes\n")
        # --overwrite replaces them; the old summary is gone before the first
        # row is written, so that a run stopped early leaves none beside its table.
        write_pcm(self.path("long.pcm"), [1000, -1000] * 16000 * 60)
        write_list(self.path("long.tsv"), [(f"u{k}", "long.pcm", "long.pcm") for k in range(40)])
        with subprocess.Popen([CORPUS, "--list", self.path("long.tsv"), "-r", "16000", "-j", "1", "-q",
                               *outputs(self, "t"), "--overwrite"]) as p:
            while os.path.getsize(self.path("t.json")) > 0 and p.poll() is None:
                time.sleep(0.001)
            self.assertIsNone(p.poll(), "the run ended before it emptied the summary")
            p.send_signal(signal.SIGKILL)
        self.assertEqual(read_bytes(self.path("t.json")), b"")
        self.assertLess(read_bytes(self.path("t.csv")).count(b"\n"), 40)
        corpus(*corpus_args(self), *outputs(self, "t"), "-q", "--overwrite", check_status=0)
        self.assertEqual(output_bytes(self, "t"), whole)
        r = corpus(*corpus_args(self), *outputs(self, "t"), "--overwrite", "--resume", check_status=2)
        self.assertIn("--resume excludes --overwrite", r.stderr)

    def test_merge_names_the_shard_at_fault(self):
        names = make_folder_corpus(self.path("data"), pairs=9, seconds=0.5, Fs=16000)
        for k in range(3):
            corpus(*corpus_args(self), "--csv", self.path("t.csv"), "--shard", f"{k}/3", "-q", check_status=0)
        shard = [self.path(f"t.{k}-of-3.csv") for k in range(3)]
        pristine = {p: read_bytes(p) for k in range(3) for p in (shard[k], shard[k] + ".settings.json")}

        def keep_rows(k, rows):
            lines = pristine[shard[k]].decode().splitlines(keepends=True)
            with open(shard[k], "w", newline="") as f:
                f.write("".join([lines[0]] + [lines[1 + i] for i in rows]))

        def measure(k, *options):
            corpus(*corpus_args(self), *options, "--csv", self.path("t.csv"), "--shard", f"{k}/3", "-q",
                   "--overwrite", check_status=0)

        def another_list():
            move_pair(self, names[4], "aside")
            measure(2)
            move_pair(self, names[4], "data")

        cases = [
            # what happened to the shards, the status and the message of merge
            (lambda: keep_rows(2, [0]), 3, f"{shard[2]} is incomplete: it holds 1 of its 3 rows: resume that shard "
             "(--shard 2/3 --resume)"),
            (lambda: keep_rows(1, [0, 1]), 3, f"{shard[1]} is incomplete: it holds 2 of its 3 rows"),
            (lambda: keep_rows(1, [0, 2, 1]), 3, f"{shard[1]} is incomplete: it holds 3 of its 3 rows, not the ones "
             "of its record in their order"),
            (lambda: keep_rows(0, []) or os.remove(shard[0] + ".settings.json"), 3,
             f"{shard[0]} holds no rows: is every shard finished?"),
            (lambda: os.remove(shard[1]), 3, f"no shard file {shard[1]}: is every shard finished?"),
            (lambda: measure(1, "-f", "160"), 2,
             f'{shard[1]} was made with other settings than {shard[0]}: frame_length "Fs/50" ({shard[1]}: 160)'),
            (another_list, 2, f"{shard[2]} was measured over another pair list than {shard[0]} (8 pairs, 9 in "
             f"{shard[0]})"),
            (lambda: os.remove(shard[2] + ".settings.json"), 2, f"{shard[2]} has no record of how it was made"),
            # last: a folder stands where the shard's file was
            (lambda: os.remove(shard[1]) or os.makedirs(shard[1]), 3, f"{shard[1]} is not a file: it cannot hold "
             "a shard (--shard 1/3 --resume)"),
        ]
        for change, status, message in cases:
            with self.subTest(message=message):
                for p, data in pristine.items():
                    with open(p, "wb") as f:
                        f.write(data)
                change()
                r = corpus("merge", "--shards", "3", "--csv", self.path("t.csv"), "-q", check_status=status)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(self.path("t.csv")))


class CorpusParallelScript(TempDirTest):
    """examples/cluster/parallel_ssh.sh, with this machine as its only host."""

    def test_shards_over_parallel_then_merge_equal_one_run(self):
        if not shutil.which("parallel"):
            self.skipTest("GNU parallel is not installed (tools/install_deps.sh cluster installs it)")
        make_folder_corpus(self.path("data"), pairs=11, seconds=1.0, Fs=16000)
        corpus(*corpus_args(self), *outputs(self, "one"), "-q", check_status=0)
        with open(self.path("hosts"), "w") as f:
            f.write("2/:\n")  # two slots on the local machine, without ssh
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "cluster",
                              "parallel_ssh.sh")
        r = subprocess.run([script, self.path("hosts"), "3", *corpus_args(self), *outputs(self, "par"),
                            "-q"], env=dict(os.environ, BANDLVL_CORPUS=CORPUS), cwd=self.dir,
                           capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(output_bytes(self, "par"), output_bytes(self, "one"))
        # Outputs in a folder not yet made (the script makes it); then a shard
        # that cannot write its table: the merge names it, status 3.
        new = os.path.join("new", "sub", "t")
        os.makedirs(self.path("bad", "t.1-of-3.csv"))
        for stem, status, message in ((new, 0, ""), (os.path.join("bad", "t"), 3,
                                                     self.path("bad", "t.1-of-3.csv") + " is not a file")):
            with self.subTest(outputs=stem):
                r = subprocess.run([script, self.path("hosts"), "3", *corpus_args(self), *outputs(self, stem), "-q"],
                                   env=dict(os.environ, BANDLVL_CORPUS=CORPUS), cwd=self.dir,
                                   capture_output=True, text=True, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
        self.assertEqual(output_bytes(self, new), output_bytes(self, "one"))


def quantile_20(values, i):
    return statistics.quantiles(values, n=20, method="inclusive")[i - 1]


class CorpusSummary(TempDirTest):
    def test_statistics_against_the_statistics_module(self):
        names = make_folder_corpus(self.path("data"), pairs=17, seconds=1.0, Fs=16000)
        os.remove(self.path("data", "reference", names[4]))
        r = corpus(*corpus_args(self), "--csv", self.path("t.csv"), "--summary", self.path("s.json"),
                   check_status=1)
        import json
        with open(self.path("s.json")) as f:
            summary = json.load(f)
        rows = read_csv(self.path("t.csv"))
        ok = [row for row in rows if row["status"] == "ok"]
        self.assertEqual((summary["pairs"], summary["ok"], summary["failed"]), (17, 16, 1))
        for name in ("weighted_snr", "lsd_bin_mean", "lsd_band_mean"):
            values = [single(row[name]) for row in ok]
            got = summary[name]
            expected = {"count": len(values), "mean": statistics.fmean(values), "std": statistics.stdev(values),
                        "median": statistics.median(values), "p5": quantile_20(values, 1),
                        "p95": quantile_20(values, 19), "min": min(values), "max": max(values)}
            for key, want in expected.items():
                self.assertTrue(math.isclose(got[key], want, rel_tol=1e-12, abs_tol=1e-12),
                                f"{name} {key}: {got[key]} != {want}")
        bands = {b["band"]: b for b in summary["bands"]}
        for k in range(25):
            present = [row for row in ok if row.get(f"band_{k}_db", "") != ""]
            if not present:
                self.assertNotIn(k, bands)
                continue
            sum_ref = math.fsum(float(row[f"band_{k}_sum_ref"]) for row in present)
            sum_eval = math.fsum(float(row[f"band_{k}_sum_eval"]) for row in present)
            self.assertEqual(bands[k]["files"], len(present))
            self.assertTrue(math.isclose(bands[k]["mean_ratio_db"],
                                         statistics.fmean(float(row[f"band_{k}_db"]) for row in present),
                                         rel_tol=1e-12, abs_tol=1e-12))
            pooled = 10 * math.log10(single(sum_eval / sum_ref) + 1e-5)
            self.assertTrue(math.isclose(bands[k]["pooled_ratio_db"], pooled, rel_tol=1e-6, abs_tol=1e-6))
        self.assertIn("17 pairs: 16 measured, 1 failed", r.stdout)
        self.assertIn("weighted_snr", r.stdout)

    def test_one_file_pools_to_its_own_ratio(self):
        make_folder_corpus(self.path("data"), pairs=1, seconds=1.0, Fs=16000)
        corpus(*corpus_args(self), "--csv", self.path("t.csv"), "--summary", self.path("s.json"), "-q",
               check_status=0)
        import json
        with open(self.path("s.json")) as f:
            summary = json.load(f)
        row = read_csv(self.path("t.csv"))[0]
        for b in summary["bands"]:
            self.assertEqual(double_bits(b["pooled_ratio_db"]), double_bits(row[f"band_{b['band']}_db"]))
            self.assertEqual(double_bits(b["mean_ratio_db"]), double_bits(row[f"band_{b['band']}_db"]))
        self.assertIsNone(summary["weighted_snr"]["std"])


    @needs_sound_files
    def test_bands_pool_per_rate(self):
        # Pairs at three rates, the rate from each pair's headers: band 21 of set 0
        # is 7700 .. 8000 Hz at 16000 Hz and 7700 .. 9500 Hz at 22050 and 44100 Hz,
        # so no band of one rate pools with the bands of another.
        rng = random.Random(9)
        rates = [16000, 44100, 16000, 22050, 44100, 44100]
        rows = []
        for i, Fs in enumerate(rates):
            ref, proc = signal_pair(rng, Fs // 2, Fs)
            write_wav(self.path("d", "%d.wav" % i), ref, Fs)
            write_wav(self.path("d", "p%d.wav" % i), proc, Fs)
            rows.append(("%d" % i, "d/%d.wav" % i, "d/p%d.wav" % i))
        write_list(self.path("pairs.tsv"), rows)
        args = ["--list", self.path("pairs.tsv"), "-k", "0", "--extended-rates", "-q"]
        corpus(*args, "--csv", self.path("t.csv"), "--summary", self.path("s.json"), check_status=0)
        corpus(*args, "--jsonl", self.path("t.jsonl"), "--summary", self.path("j.json"), check_status=0)
        self.assertEqual(read_bytes(self.path("s.json")), read_bytes(self.path("j.json")))
        import json
        with open(self.path("s.json")) as f:
            summary = json.load(f)
        table = read_csv(self.path("t.csv"))
        expected = []
        for Fs in sorted(set(rates)):
            of_rate = [row for row in table if float(row["Fs"]) == Fs]
            for k in range(25):
                present = [row for row in of_rate if row.get(f"band_{k}_db", "") != ""]
                if present:
                    sum_ref = math.fsum(float(row[f"band_{k}_sum_ref"]) for row in present)
                    sum_eval = math.fsum(float(row[f"band_{k}_sum_eval"]) for row in present)
                    expected.append((Fs, k, len(present), 10 * math.log10(single(sum_eval / sum_ref) + 1e-5)))
        got = [(b["Fs"], b["band"], b["files"], b["pooled_ratio_db"]) for b in summary["bands"]]
        self.assertEqual([g[:3] for g in got], [e[:3] for e in expected])
        for g, e in zip(got, expected):
            self.assertTrue(math.isclose(g[3], e[3], rel_tol=1e-6, abs_tol=1e-6), (g, e))
        self.assertEqual({b["Fs"] for b in summary["bands"]}, {16000, 22050, 44100})
        self.assertEqual(max(b["band"] for b in summary["bands"] if b["Fs"] == 16000), 21)


def write_float_wav(path, values, Fs):
    """A one-channel 32-bit float WAV file (format 3, with its fact chunk) of values."""
    data = b"".join(struct.pack("<f", v) for v in values)
    fmt = struct.pack("<HHIIHHH", 3, 1, Fs, 4 * Fs, 4, 32, 0)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<II", 4, len(values)) +
            b"data" + struct.pack("<I", len(data)) + data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


class CorpusWarnings(TempDirTest):
    """Warnings and facts as columns: each pair's warning kinds, sample counts and
    duration, the summary's counts and lists, --strict, and the columns read back."""

    def setUp(self):
        super().setUp()
        rng = random.Random(21)
        ref, proc = signal_pair(rng, 16000, 16000)
        longer, _ = signal_pair(rng, 24000, 16000)
        ref_dir, proc_dir = self.path("ref"), self.path("proc")
        # Every pair: its files, then the model: its warning kinds and both lengths.
        self.pairs = {}

        def pair(name, ref_samples, kinds, write_processed, eval_samples):
            write_wav(os.path.join(ref_dir, name), ref_samples, 16000)
            write_processed(os.path.join(proc_dir, name))
            self.pairs[name] = (kinds, len(ref_samples), eval_samples)

        pair("a good.wav", ref, [], lambda p: write_wav(p, proc, 16000), 16000)
        write_wav(self.path("whole.wav"), proc, 16000)
        cut = read_bytes(self.path("whole.wav"))[:int(0.55 * (44 + 2 * 16000))]
        def write_cut(path):
            with open(path, "wb") as f:
                f.write(cut)

        pair("b truncated.wav", ref, ["length_mismatch"], write_cut, (len(cut) - 44) // 2)
        pair("c longer.wav", ref, ["length_mismatch"], lambda p: write_wav(p, longer, 16000), 24000)
        pair("d tiny float.wav", ref, ["float_below_step"],
             lambda p: write_float_wav(p, [1e-5 * x / 32768 for x in proc], 16000), 16000)
        with_nan = [x / 32768 for x in proc]
        with_nan[500], with_nan[900] = float("nan"), float("inf")
        pair("e nan float.wav", ref, ["float_not_finite"], lambda p: write_float_wav(p, with_nan, 16000), 16000)
        pair("f shorter.wav", ref, ["length_mismatch"], lambda p: write_wav(p, proc[:15000], 16000), 15000)
        # The same stem with two extensions: two error rows, each naming the other file.
        write_wav(os.path.join(ref_dir, "g stem.wav"), ref, 16000)
        write_pcm(os.path.join(proc_dir, "g stem.pcm"), proc)

    def run_corpus(self, stem, *options, status=1):
        return corpus("--reference-dir", self.path("ref"), "--processed-dir", self.path("proc"), "-r", "16000",
                      "--csv", self.path(stem + ".csv"), "--jsonl", self.path(stem + ".jsonl"),
                      "--summary", self.path(stem + ".summary.json"), *options, check_status=status)

    @needs_sound_files
    def test_warnings_and_facts_of_each_pair(self):
        r = self.run_corpus("t", "-j", "3")
        rows = {row["id"]: row for row in read_csv(self.path("t.csv"))}
        records = {record["id"]: record for record in read_jsonl(self.path("t.jsonl"))}
        for name, (kinds, n_ref, n_eval) in self.pairs.items():
            with self.subTest(pair=name):
                row, record = rows[name], records[name]
                self.assertEqual((row["status"], row["warnings"]), ("ok", ";".join(kinds)))
                self.assertEqual(record["warnings"], kinds)
                self.assertEqual((int(row["samples_ref"]), int(row["samples_eval"])), (n_ref, n_eval))
                self.assertEqual((record["samples_ref"], record["samples_eval"]), (n_ref, n_eval))
                frames = min(n_ref, n_eval) // 320
                self.assertEqual((int(row["frames_read"]), row["duration_s"]), (frames, f"{frames * 320 / 16000:.6f}"))
                self.assertEqual(record["duration_s"], frames * 320 / 16000)
                # The values are bandlvl's, and so are the warnings: one standard-error line each.
                ref, proc = self.path("ref", name), self.path("proc", name)
                expected = bandlvl_json(ref, proc, self.dir, ["-r", "16000"])
                for key in ("weighted_snr", "lsd_bin_mean", "lsd_band_mean"):
                    self.assertEqual(single_bits(row[key]), single_bits(expected[key]), key)
                    self.assertEqual(double_bits(record[key]), double_bits(expected[key]), key)
                run = subprocess.run([BANDLVL, "-i", ref, "-o", proc, "-t", self.path("b.txt"), "-r", "16000"],
                                     capture_output=True, text=True)
                self.assertEqual(run.stderr.count("bandlvl: warning: "), len(kinds), run.stderr)
        for name in ("g stem.wav", "g stem.pcm"):
            other = "g stem.pcm" if name.endswith(".wav") else "g stem.wav"
            self.assertEqual(rows[name]["status"], "error")
            self.assertIn(os.path.join(self.path("proc" if name.endswith(".wav") else "ref"), other) +
                          " has the same name with another extension", rows[name]["error"])

        summary = json.loads(read_bytes(self.path("t.summary.json")))
        counts = {}
        for kinds, _, _ in self.pairs.values():
            for kind in kinds:
                counts[kind] = counts.get(kind, 0) + 1
        self.assertEqual({k: v for k, v in summary["pairs_with_warnings"].items() if v}, counts)
        self.assertEqual(set(summary["pairs_with_warnings"]), {"length_mismatch", "no_frame_measured", "l_fft_raised",
                                                               "float_below_step", "float_not_finite",
                                                               "mp3_delay_unknown"})
        warned = [name for name, (kinds, _, _) in sorted(self.pairs.items()) if kinds]
        self.assertIn("pairs with warnings:\n" + "".join(f"  {name}: {rows[name]['warnings']}\n" for name in warned),
                      r.stdout)
        self.assertIn("failed pairs:\n  g stem.pcm: no reference file", r.stdout)
        self.assertIn(f"{len(warned)} with warnings: 3 length_mismatch, 1 float_below_step, 1 float_not_finite\n",
                      r.stdout)

        # --strict: each warned pair an error row, its warnings its error.
        self.run_corpus("strict", "--strict")
        for row in read_csv(self.path("strict.csv")):
            kinds = self.pairs.get(row["id"], (None,))[0]
            if kinds:
                self.assertEqual(row["status"], "error")
                self.assertTrue(row["error"].startswith("--strict: "), row["error"])
                self.assertEqual(row["warnings"], ";".join(kinds))
            elif kinds == []:
                self.assertEqual(row["status"], "ok")

    @needs_sound_files
    def test_resume_and_merge_read_the_columns_back(self):
        self.run_corpus("whole")
        whole = {ext: read_bytes(self.path("whole" + ext)) for ext in (".csv", ".jsonl", ".summary.json")}
        # Resumed after three rows: the same bytes, and the summary counts the held rows' warnings.
        for ext, keep in ((".csv", 4), (".jsonl", 3)):
            lines = whole[ext].split(b"\n")
            with open(self.path("part" + ext), "wb") as f:
                f.write(b"\n".join(lines[:keep]) + b"\n")
            shutil.copyfile(self.path("whole" + ext + ".settings.json"), self.path("part" + ext + ".settings.json"))
        self.run_corpus("part", "--resume")
        for ext in whole:
            self.assertEqual(read_bytes(self.path("part" + ext)), whole[ext], ext)
        for k in range(2):
            self.run_corpus("whole", "--shard", f"{k}/2")
        corpus("merge", "--shards", "2", "--csv", self.path("whole.csv"), "--jsonl", self.path("whole.jsonl"),
               "--summary", self.path("whole.summary.json"), check_status=1)
        for ext in whole:
            self.assertEqual(read_bytes(self.path("whole" + ext)), whole[ext], ext)

    def test_progress_bar_fits_80_columns(self):
        import pty
        make_folder_corpus(self.path("data"), pairs=3, seconds=0.3, Fs=16000)
        leader, follower = pty.openpty()
        try:
            subprocess.run([CORPUS, *corpus_args(self), "--csv", self.path("t.csv")], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=follower, check=True, timeout=60)
            os.close(follower)
            follower = -1
            shown = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            os.close(leader)
            if follower >= 0:
                os.close(follower)
        lines = [part for part in re.split(rb"[\r\n]+", shown.replace(b"\x1b[K", b"")) if part]
        self.assertTrue(lines and all(line.startswith(b"[") for line in lines), shown)
        self.assertIn(b"3/3 pairs, 0 failed", lines[-1])
        self.assertLessEqual(max(len(line) for line in lines), 79, lines)


class CorpusCommandLine(TempDirTest):
    def test_refused_command_lines_exit_with_2(self):
        os.makedirs(self.path("d"))
        write_list(self.path("l.tsv"), [])
        cases = [
            ([], "no pairs"),
            (["--list", self.path("l.tsv"), "--reference-dir", self.path("d"), "--processed-dir", self.path("d")],
             "excludes"),
            (["--reference-dir", self.path("d")], "requires"),
            (["--list", self.path("l.tsv"), "-k", "4"], "band-set"),
            (["--list", self.path("l.tsv"), "-r", "44100"], "rate"),
            (["--list", self.path("l.tsv"), "-r", "44100"], "44100 Hz is an extended rate, measured with --extended-rates"),
            (["--list", self.path("l.tsv"), "-r", "96000", "--extended-rates"],
             "--rate: Fs is 96000 Hz, not one of the supported rates 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100,"
             " 48000 Hz"),
            (["--list", self.path("l.tsv"), "--extended-rates", "-r", "44100", "-l", "4096"],
             "l_fft is 4096, outside its range 1 .. 2048 at 44100 Hz"),
            (["--list", self.path("l.tsv"), "-f", "0"], "frame-length"),
            # bandlvl's ranges: 1..4096 samples, bands 0..24, sets 0..3
            (["--list", self.path("l.tsv"), "-f", "4097"], "--frame-length: Value 4097 not in range 1 to 4096"),
            (["--list", self.path("l.tsv"), "-l", "4097"], "--fft-length: Value 4097 not in range 1 to 4096"),
            (["--list", self.path("l.tsv"), "-b", "25"], "--start-band: Value 25 not in range 0 to 24"),
            (["--list", self.path("l.tsv"), "-c", "-1"], "--stop-band: Value -1 not in range 0 to 24"),
            (["--list", self.path("l.tsv"), "-k", "-1"], "--band-set: Value -1 not in range 0 to 3"),
            (["--list", self.path("l.tsv"), "--align", "5000.5"], "at most 5000 ms, not 5000.5 ms"),
            (["--list", self.path("l.tsv"), "--shard", "4/4"], "--shard 4/4"),
            (["--list", self.path("l.tsv"), "--resume"], "--resume needs"),
            (["--list", self.path("missing.tsv")], "cannot open the list"),
            (["--reference-dir", self.path("nope"), "--processed-dir", self.path("d")], "is not a folder"),
            (["merge"], "shards"),
            (["--bogus"], "bogus"),
            (["--list", self.path("l.tsv"), "--dely", "5"], "bandlvl-corpus: unknown option --dely; did you mean --delay?"),
            (["--list", self.path("l.tsv"), "--alig"], "bandlvl-corpus: unknown option --alig; did you mean --align?"),
            (["merge", "--shards", "2", "--cvs", "t.csv"], "bandlvl-corpus: unknown option --cvs; did you mean --csv?"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = corpus(*args, check_status=2)
                self.assertIn(text, r.stderr.replace("\n", " "))
        # the limits themselves are taken
        corpus("--list", self.path("l.tsv"), "-f", "4096", "-l", "4096", "-k", "3", "-b", "24", "-c", "24",
               "--align", "5000", "-q", check_status=0)

    def test_list_format_errors_name_the_line(self):
        cases = [
            ("id\treference\n", "no column \"processed\""),
            ("id\treference\tprocessed\tspeaker\n", "unknown column \"speaker\""),
            ("id\treference\tprocessed\na\tr.pcm\n", "line 2: 2 fields, the header has 3"),
            ("id\treference\tprocessed\na\tr\tp\na\tr\tp\n", "line 3: id \"a\" given before"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                with open(self.path("l.tsv"), "w") as f:
                    f.write(text)
                r = corpus("--list", self.path("l.tsv"), check_status=2)
                self.assertIn(message, r.stderr)

    def test_progress_on_standard_error_unless_quiet(self):
        make_folder_corpus(self.path("data"), pairs=3, seconds=0.5, Fs=16000)
        r = corpus(*corpus_args(self), "--csv", self.path("t.csv"), check_status=0)
        self.assertRegex(r.stderr, r"bandlvl-corpus: 3/3 pairs, 0 failed, \d+ s of audio/s, 0:00 left\n")
        self.assertIn("3 pairs: 3 measured, 0 failed", r.stdout)
        r = corpus(*corpus_args(self), "--csv", self.path("t.csv"), "--quiet", "--overwrite", check_status=0)
        self.assertEqual((r.stdout, r.stderr), ("", ""))

    def test_an_output_that_cannot_be_written(self):
        make_folder_corpus(self.path("data"), pairs=2, seconds=0.5, Fs=16000)
        for args, message in ((["--csv", "/dev/full"], "cannot write /dev/full"),
                              (["--jsonl", self.path("no folder", "t.jsonl")], "cannot open " +
                               self.path("no folder", "t.jsonl") + " for writing")):
            with self.subTest(message=message):
                r = corpus(*corpus_args(self), *args, "-q", check_status=3)
                self.assertEqual(r.stderr, f"bandlvl-corpus: {message}\n")

    def test_an_option_given_again_replaces_the_earlier(self):
        make_folder_corpus(self.path("data"), pairs=2, seconds=0.5, Fs=16000)
        corpus(*corpus_args(self), "-k", "2", "--csv", self.path("a.csv"), "-q", check_status=0)
        corpus(*corpus_args(self)[:-4], "-k", "2", "-j", "1", "--csv", self.path("b.csv"), "-q", check_status=0)
        self.assertEqual(read_bytes(self.path("a.csv")), read_bytes(self.path("b.csv")))
        self.assertIn("band_6_db", read_csv(self.path("a.csv"))[0])

    def test_help_shows_examples(self):
        r = corpus("--help", check_status=0)
        self.assertIn("Examples:", r.stdout)
        self.assertIn("bandlvl-corpus merge --shards 4", r.stdout)
        self.assertIn("--reference-dir", r.stdout)
        self.assertEqual(corpus("--version", check_status=0).stdout, "bandlvl-corpus 1.0.0\n")



class CorpusSafety(TempDirTest):
    """Names that are not UTF-8, outputs in use or named twice, closed standard
    descriptors, hostile folders and lists: never a doubled row, never a
    destroyed file."""

    def make_pairs(self, names, seconds=0.3):
        rng = random.Random(21)
        for name in names:
            ref, proc = signal_pair(rng, int(seconds * 16000), 16000)
            write_pcm(self.path("data", "reference", name), ref)
            write_pcm(self.path("data", "processed", name), proc)

    def make_long_pairs(self):
        """30 pairs of a minute each, cheap to make: a run of about a second at -j 1."""
        self.make_pairs(["u00.pcm"], seconds=2)
        for side in ("reference", "processed"):
            data = read_bytes(self.path("data", side, "u00.pcm")) * 30
            for k in range(30):
                with open(self.path("data", side, f"u{k:02d}.pcm"), "wb") as f:
                    f.write(data[2 * k:])

    def test_a_second_run_on_the_outputs_of_a_running_one_is_refused(self):
        self.make_long_pairs()
        corpus(*corpus_args(self, jobs=1), *outputs(self, "t"), "-q", check_status=0)
        whole = output_bytes(self, "t")
        with subprocess.Popen([CORPUS, *corpus_args(self, jobs=1), *outputs(self, "r"), "-q"]) as first:
            while first.poll() is None and not os.path.exists(self.path("r.json")):
                pass
            first.send_signal(signal.SIGSTOP)  # held at its start, with every output open
            try:
                for outs in (outputs(self, "r"), ["--csv", self.path("other.csv"), "--summary", self.path("r.json")],
                             outputs(self, "r") + ["--resume"]):
                    with self.subTest(outputs=outs):
                        r = corpus(*corpus_args(self), *outs, "-q", check_status=3, timeout=60)
                        self.assertIn(f"(process {first.pid}): wait for it to end, or give other outputs", r.stderr)
                        self.assertFalse(os.path.exists(self.path("other.csv")))
            finally:
                first.send_signal(signal.SIGCONT)
            self.assertEqual(first.wait(timeout=60), 0)
        self.assertEqual(output_bytes(self, "r"), whole)

    def test_names_that_are_not_utf8_resume_and_merge_to_the_same_bytes(self):
        # os.fsdecode: the bytes as Python names them (surrogateescape)
        names = [os.fsdecode(n) for n in (b"b\xffd.pcm", b"caf\xe9.pcm", b"d\xe2\x82.pcm", b"plain.pcm")]
        self.make_pairs(names)
        corpus(*corpus_args(self), *outputs(self, "t"), "-q", check_status=0)
        whole = output_bytes(self, "t")
        records = [json.loads(line) for line in whole[1].decode("utf-8").splitlines()]
        self.assertEqual([os.fsencode(r["id"]) for r in records], sorted(os.fsencode(n) for n in names))
        self.assertEqual([os.fsencode(r["reference"]) for r in records],
                         [os.fsencode(self.path("data", "reference", r["id"])) for r in records])
        self.assertIn(b'"id":"b\\udcffd.pcm"', whole[1])
        self.assertIn(b"\nb\xffd.pcm,", whole[0])  # the CSV holds the bytes as they are
        for attempt in range(3):
            corpus(*corpus_args(self), *outputs(self, "t"), "-q", "--resume", check_status=0)
            self.assertEqual(output_bytes(self, "t"), whole, f"resume {attempt + 1}")
        # A table cut inside the escaped name is finished to the same bytes.
        for path, data in zip((self.path("t.csv"), self.path("t.jsonl")), whole):
            with open(path, "wb") as f:
                f.write(data[:data.index(b"b\\udcff" if path.endswith("l") else b"b\xff") + 3])
        corpus(*corpus_args(self), *outputs(self, "t"), "-q", "--resume", check_status=0)
        self.assertEqual(output_bytes(self, "t"), whole)
        for k in range(2):
            corpus(*corpus_args(self), *outputs(self, "p"), "--shard", f"{k}/2", "-q", check_status=0)
            corpus(*corpus_args(self), *outputs(self, "p"), "--shard", f"{k}/2", "-q", "--resume", check_status=0)
        corpus("merge", "--shards", "2", *outputs(self, "p"), "-q", check_status=0)
        self.assertEqual(output_bytes(self, "p"), whole)


    def test_outputs_in_use_are_refused_and_left_alone(self):
        self.make_pairs(["a.pcm", "b.pcm", "c.pcm"])
        corpus(*corpus_args(self), *outputs(self, "t"), "-q", check_status=0)
        whole = output_bytes(self, "t")
        for k in range(2):
            corpus(*corpus_args(self), *outputs(self, "p"), "--shard", f"{k}/2", "-q", check_status=0)
        merge = ["merge", "--shards", "2", *outputs(self, "m")]
        for ext in (".csv", ".jsonl", ".json"):
            for args, path in ((corpus_args(self) + outputs(self, "t"), self.path("t" + ext)),
                               (corpus_args(self) + outputs(self, "t") + ["--resume"], self.path("t" + ext)),
                               (merge, self.path("m" + ext))):
                with self.subTest(args=args[-1], output=path):
                    before = read_bytes(path) if os.path.exists(path) else None
                    # another run holding the output: the lock that a run takes
                    with open(path, "ab") as held:
                        fcntl.lockf(held, fcntl.LOCK_EX)
                        r = corpus(*args, "-q", check_status=3, timeout=60)  # never waits for it
                    self.assertEqual(r.stderr, f"bandlvl-corpus: another run is writing {path} (process "
                                     f"{os.getpid()}): wait for it to end, or give other outputs\n")
                    self.assertEqual(read_bytes(path), before or b"")
        self.assertEqual(output_bytes(self, "t"), whole)
        # A run still writing a shard: merge names it.
        with open(self.path("p.1-of-2.csv"), "ab") as held:
            fcntl.lockf(held, fcntl.LOCK_EX)
            r = corpus("merge", "--shards", "2", "--csv", self.path("p.csv"), check_status=3)
        self.assertIn(f"{self.path('p.1-of-2.csv')} is still being written (process {os.getpid()})", r.stderr)
        # Two runs that wrote one table: resume refuses it, naming the id.
        for path, data in zip((self.path("t.csv"), self.path("t.jsonl")), whole):
            header = data[:data.index(b"\n") + 1] if path.endswith(".csv") else b""
            with open(path, "wb") as f:
                f.write(data + data[len(header):])
            r = corpus(*corpus_args(self), ("--csv" if path.endswith(".csv") else "--jsonl"), path, "-q",
                       "--resume", check_status=2)
            self.assertIn(f'{path} holds the id "a.pcm" twice (rows 1 and 4)', r.stderr)

    def test_an_output_that_is_an_input_or_another_output_is_refused(self):
        self.make_pairs(["a.pcm", "b.pcm"])
        write_list(self.path("l.tsv"), [("a", "data/reference/a.pcm", "data/processed/a.pcm")])
        os.symlink("l.tsv", self.path("link.tsv"))
        os.makedirs(self.path("sub"))
        folders = corpus_args(self)
        listed = ["--list", self.path("l.tsv"), "-r", "16000"]
        p = self.path
        cases = [
            (listed, ["--csv", p("l.tsv")], f"--csv {p('l.tsv')} is the list {p('l.tsv')}"),
            (listed, ["--jsonl", p("link.tsv")], f"--jsonl {p('link.tsv')} is the list {p('l.tsv')}"),
            (listed, ["--summary", p("data/processed/a.pcm")],
             f"--summary {p('data/processed/a.pcm')} is the processed file of pair \"a\" {p('data/processed/a.pcm')}"),
            (folders, ["--csv", p("data/reference/b.pcm")],
             f"--csv {p('data/reference/b.pcm')} is the reference of pair \"b.pcm\" {p('data/reference/b.pcm')}"),
            (folders, ["--csv", p("t.csv"), "--summary", p("t.csv")], f"--summary {p('t.csv')} is --csv {p('t.csv')}"),
            (folders, ["--csv", p("new.csv"), "--jsonl", p("sub/../new.csv")],
             f"--jsonl {p('sub/../new.csv')} is --csv {p('new.csv')}"),
            (["merge", "--shards", "1"], ["--csv", p("t.csv"), "--summary", p("t.0-of-1.csv")],
             f"--summary {p('t.0-of-1.csv')} is shard {p('t.0-of-1.csv')}"),
        ]
        with open(p("t.csv"), "w") as f:
            f.write("my notes\n")
        for source, outs, message in cases:
            with self.subTest(outputs=outs):
                before = {name: read_bytes(p(name)) for name in ("l.tsv", "t.csv", "data/processed/a.pcm",
                                                                 "data/reference/b.pcm")}
                r = corpus(*source, *outs, "-q", check_status=2)
                self.assertEqual(r.stderr, f"bandlvl-corpus: {message}: no output may be an input or another "
                                 "output\n")
                self.assertEqual({name: read_bytes(p(name)) for name in before}, before)
                self.assertFalse(os.path.exists(p("new.csv")))


    def test_closed_standard_descriptors_take_no_output(self):
        # Long enough that the progress line comes (after 5 s, here while the
        # run stands stopped) while the table is open.
        self.make_long_pairs()
        corpus(*corpus_args(self, jobs=1), *outputs(self, "t"), "-q", check_status=0)
        whole = output_bytes(self, "t")
        for fd in (0, 1, 2):
            with self.subTest(closed=fd):
                for name in ("c.csv", "c.jsonl", "c.json"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                with subprocess.Popen(["sh", "-c", f'exec "$0" "$@" {fd}>&-', CORPUS, *corpus_args(self, jobs=1),
                                       *outputs(self, "c")], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL) as p:
                    while p.poll() is None and not os.path.exists(self.path("c.jsonl")):
                        pass
                    p.send_signal(signal.SIGSTOP)
                    time.sleep(5.5 if fd == 2 else 0.1)
                    p.send_signal(signal.SIGCONT)
                    self.assertEqual(p.wait(timeout=60), 0)
                self.assertEqual(output_bytes(self, "c"), whole)


    def test_hostile_folders_are_searched_and_every_skipped_entry_named(self):
        self.make_pairs(["top.pcm", "real/in.pcm", "shared/s.pcm"])
        for side in ("reference", "processed"):
            base = self.path("data", side)
            os.symlink("real", os.path.join(base, "linked"))          # a symlinked subfolder: followed
            os.symlink("..", os.path.join(base, "real", "up"))        # a loop: searched once
            os.mkfifo(os.path.join(base, "pipe.pcm"))                 # a FIFO: skipped, never opened
            os.makedirs(os.path.join(base, "closed"))
            os.chmod(os.path.join(base, "closed"), 0)                 # unreadable: names itself
        r = corpus(*corpus_args(self), "--csv", self.path("t.csv"), "-q", timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        ids = [row["id"] for row in read_csv(self.path("t.csv"))]
        self.assertEqual(ids, ["linked/in.pcm", "real/in.pcm", "shared/s.pcm", "top.pcm"])
        for side in ("reference", "processed"):
            base = self.path("data", side)
            self.assertIn(f"bandlvl-corpus:   {base}/pipe.pcm (a FIFO)\n", r.stderr)
            if os.geteuid() != 0:  # root reads every folder
                self.assertIn(f"bandlvl-corpus:   {base}/closed (cannot be searched: Permission denied)\n",
                              r.stderr)
            for loop in ("real/up", "linked/up"):
                self.assertIn(f"bandlvl-corpus:   {base}/{loop} (a link loop: a folder that holds it)\n", r.stderr)
        self.assertRegex(r.stderr, r"bandlvl-corpus: \d+ entries of the folders skipped:\n")
        for side in ("reference", "processed"):
            os.chmod(self.path("data", side, "closed"), 0o755)

    def test_hostile_lists(self):
        self.make_pairs(["a.pcm"])
        os.mkfifo(self.path("pipe.pcm"))
        ref, proc = "data/reference/a.pcm", "data/processed/a.pcm"
        cases = [
            # list text, expected status, expected text on standard error or in the error row
            ("\ufeffid\treference\tprocessed\na\t" + ref + "\t" + proc + "\n", 0, None),
            ("id\treference\tprocessed\na\t" + ref + "\x00x\t" + proc + "\n", 2,
             "l.tsv line 2: a NUL byte in the line (a path cannot hold one)"),
            ("id\treference\tprocessed\na\t" + ref + "\t" + proc + "\nfifo\tpipe.pcm\t" + proc + "\n", 1,
             self.path("pipe.pcm") + " is a FIFO, not a sound file"),
            ("id\treference\tprocessed\nnull\t/dev/zero\t" + proc + "\n", 1, "/dev/zero is a device, not a sound file"),
        ]
        for text, status, message in cases:
            with self.subTest(text=text):
                with open(self.path("l.tsv"), "w", encoding="utf-8") as f:
                    f.write(text)
                r = corpus("--list", self.path("l.tsv"), "-r", "16000", "--csv", self.path("t.csv"), "-q",
                           "--overwrite", timeout=60)
                self.assertEqual(r.returncode, status, r.stderr)
                if status == 2:
                    self.assertIn(message, r.stderr)
                elif message:
                    self.assertIn(message, [row["error"] for row in read_csv(self.path("t.csv"))])

    def test_csv_cells_that_a_spreadsheet_reads_as_formulas_stay_as_they_are(self):
        names = ["=1+1.pcm", "+x.pcm", "-y.pcm", "@z.pcm"]
        self.make_pairs(names)
        corpus(*corpus_args(self), "--csv", self.path("t.csv"), "-q", check_status=0)
        self.assertEqual([row["id"] for row in read_csv(self.path("t.csv"))], sorted(names))
        for row in read_csv(self.path("t.csv")):
            self.assertTrue(row["weighted_snr"][0].isdigit() or row["weighted_snr"][0] == "-")


if __name__ == "__main__":
    unittest.main()
