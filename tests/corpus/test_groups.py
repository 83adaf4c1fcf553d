"""bandlvl-corpus over mixed rates, folder groups and VAD folders: band edges in
the table and the summary, bands pooled per rate and edges only, --group-by
summaries, --vad-missing, and the short VAD file named with its counts. The
expected values come from numpy over the table's rows and from the band edge
sets as the documentation lists them.

    BANDLVL=... BANDLVL_CORPUS=... python3 -m unittest tests/corpus/test_groups.py
"""

import json
import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_fixtures import signal_pair, write_pcm, write_wav  # noqa: E402
from corpus_support import (BANDLVL, bandlvl_json, corpus, double_bits, needs_sound_files, read_bytes, read_csv,  # noqa: E402
                            read_jsonl, single, single_bits, write_list)
from test_corpus import TempDirTest  # noqa: E402

try:
    import numpy as np
except ImportError:  # pragma: no cover
    np = None

# The upper edges of the band sets, in Hz, as the documentation lists them.
BAND_SETS = {
    0: [100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700, 4400,
        5300, 6400, 7700, 9500, 12000, 15500, 40000],
    1: [4000, 8000, 16000, 40000],
    2: [100, 4000, 7500, 9600, 12800, 16000, 40000],
}
VALUES = ("weighted_snr", "lsd_bin_mean", "lsd_band_mean")


def edges_at(band_set, Fs):
    return [min(edge, Fs / 2) for edge in BAND_SETS[band_set]]


def statistics_of(values):
    """The summary's statistics of a value, from numpy."""
    v = np.array(values, dtype=float)
    if not len(v):
        return {"count": 0} | dict.fromkeys(("mean", "std", "median", "p5", "p95", "min", "max"))
    return {"count": len(v), "mean": v.mean(), "std": v.std(ddof=1) if len(v) > 1 else None,
            "median": np.median(v), "p5": np.percentile(v, 5), "p95": np.percentile(v, 95),
            "min": v.min(), "max": v.max()}


@unittest.skipIf(np is None, "numpy is missing (Debian: python3-numpy)")
class CorpusGroups(TempDirTest):
    def assert_close(self, got, want, what):
        if want is None:
            self.assertIsNone(got, what)
        else:
            self.assertTrue(np.isclose(got, want, rtol=1e-12, atol=1e-12), f"{what}: {got} != {want}")

    def assert_summary_of(self, summary, rows, what):
        """summary's counts, statistics and bands as numpy gives them from rows."""
        ok = [row for row in rows if row["status"] == "ok"]
        self.assertEqual((summary["pairs"], summary["ok"], summary["failed"]), (len(rows), len(ok), len(rows) - len(ok)))
        for name in VALUES:
            for key, want in statistics_of([single(row[name]) for row in ok]).items():
                self.assert_close(summary[name][key], want, f"{what} {name} {key}")
        expected = []
        for Fs in sorted({float(row["Fs"]) for row in ok}):
            of_rate = [row for row in ok if float(row["Fs"]) == Fs]
            for k in range(25):
                present = [row for row in of_rate if row.get(f"band_{k}_db", "") != ""]
                if not present:
                    continue
                edges = [float(e) for e in present[0]["band_edges_hz"].split(";")]
                sum_ref = np.sum([float(row[f"band_{k}_sum_ref"]) for row in present])
                sum_eval = np.sum([float(row[f"band_{k}_sum_eval"]) for row in present])
                expected.append((Fs, k, edges[k - 1] if k else 0.0, edges[k], len(present),
                                 np.mean([float(row[f"band_{k}_db"]) for row in present]),
                                 10 * np.log10(single(sum_eval / sum_ref) + 1e-5)))
        got = [(b["Fs"], b["band"], b["lower_hz"], b["upper_hz"], b["files"], b["mean_ratio_db"], b["pooled_ratio_db"])
               for b in summary["bands"]]
        self.assertEqual([g[:5] for g in got], [e[:5] for e in expected], what)
        for g, e in zip(got, expected):
            self.assert_close(g[5], e[5], f"{what} band {g[:2]} mean")
            self.assertTrue(np.isclose(g[6], e[6], rtol=1e-6, atol=1e-6), f"{what} band {g[:2]}: {g[6]} != {e[6]}")

    @needs_sound_files
    def test_bands_carry_their_edges_and_pool_per_rate_only(self):
        # Band 21 of set 0 is 7700 .. 8000 Hz at 16000 Hz and 7700 .. 9500 Hz at
        # 48000 Hz; bands 22 .. 24 exist at 48000 Hz only.
        rng = random.Random(5)
        rates = {"a/1.wav": 16000, "a/2.wav": 48000, "b/3.wav": 16000, "b/4.wav": 48000, "b/5.wav": 16000}
        for rel, Fs in rates.items():
            ref, proc = signal_pair(rng, Fs // 2 + rng.randrange(Fs // 4), Fs)
            write_wav(self.path("ref", rel), ref, Fs)
            write_wav(self.path("proc", rel), proc, Fs)
        args = ["--reference-dir", self.path("ref"), "--processed-dir", self.path("proc"), "-k", "0", "-j", "3"]
        r = corpus(*args, "--csv", self.path("t.csv"), "--jsonl", self.path("t.jsonl"),
                   "--summary", self.path("s.json"), check_status=0)
        rows = read_csv(self.path("t.csv"))
        for row in rows:
            self.assertEqual([float(e) for e in row["band_edges_hz"].split(";")], edges_at(0, rates[row["id"]]))
        with open(self.path("s.json")) as f:
            summary = json.load(f)
        self.assert_summary_of(summary, rows, "summary")
        band_21 = {b["Fs"]: (b["lower_hz"], b["upper_hz"], b["files"]) for b in summary["bands"] if b["band"] == 21}
        self.assertEqual(band_21, {16000: (7700, 8000, 3), 48000: (7700, 9500, 2)})
        self.assertIn("  16000   21       7700-8000      3", r.stdout)
        self.assertIn("  48000   21       7700-9500      2", r.stdout)
        # The JSON lines table gives the same summary; so do shards merged.
        corpus(*args, "--jsonl", self.path("j.jsonl"), "--summary", self.path("j.json"), "-q", check_status=0)
        self.assertEqual(read_bytes(self.path("j.json")), read_bytes(self.path("s.json")))
        for k in range(2):
            corpus(*args, "--csv", self.path("m.csv"), "--summary", self.path("m.json"), "-q", "--shard", f"{k}/2",
                   check_status=0)
        corpus("merge", "--shards", "2", "--csv", self.path("m.csv"), "--summary", self.path("m.json"), "-q",
               check_status=0)
        self.assertEqual(read_bytes(self.path("m.json")), read_bytes(self.path("s.json")))
        self.assertEqual(read_bytes(self.path("m.csv")), read_bytes(self.path("t.csv")))

    def make_speakers(self, names, n=8000):
        rng = random.Random(7)
        for rel in names:
            ref, proc = signal_pair(rng, n - rng.randrange(2000), 16000)
            write_pcm(self.path("ref", rel), ref)
            write_pcm(self.path("proc", rel), proc)

    def test_group_summaries_per_path_level(self):
        names = ["top.pcm", "spk1/a.pcm", "spk1/b.pcm", "spk1/day2/c.pcm", "spk2/d.pcm", "spk2/day1/e.pcm",
                 "spk2/day1/f.pcm", "spk3/x/y/g.pcm"]
        self.make_speakers(names)
        os.remove(self.path("proc", "spk2/d.pcm"))  # a failed pair counts in its group
        args = ["--reference-dir", self.path("ref"), "--processed-dir", self.path("proc"), "-r", "16000", "-k", "2"]
        corpus(*args, "--csv", self.path("t.csv"), "-q", check_status=1)
        rows = read_csv(self.path("t.csv"))
        cases = [
            (1, {".": ["top.pcm"], "spk1": ["spk1/a.pcm", "spk1/b.pcm", "spk1/day2/c.pcm"],
                 "spk2": ["spk2/d.pcm", "spk2/day1/e.pcm", "spk2/day1/f.pcm"], "spk3": ["spk3/x/y/g.pcm"]}),
            (2, {".": ["top.pcm"], "spk1": ["spk1/a.pcm", "spk1/b.pcm"], "spk1/day2": ["spk1/day2/c.pcm"],
                 "spk2": ["spk2/d.pcm"], "spk2/day1": ["spk2/day1/e.pcm", "spk2/day1/f.pcm"],
                 "spk3/x": ["spk3/x/y/g.pcm"]}),
        ]
        for level, groups in cases:
            with self.subTest(level=level):
                r = corpus(*args, "--group-by", level, "--csv", self.path("g.csv"), "--summary",
                           self.path("g.json"), "--overwrite", check_status=1)
                self.assertEqual(read_bytes(self.path("g.csv")), read_bytes(self.path("t.csv")))
                with open(self.path("g.json")) as f:
                    summary = json.load(f)
                self.assertEqual(summary["group_by"], level)
                self.assert_summary_of(summary, rows, "whole")
                by_name = {g["group"] if g["group"] else ".": g for g in summary["groups"]}
                self.assertEqual(sorted(by_name), sorted(groups))
                for name, ids in groups.items():
                    self.assert_summary_of(by_name[name], [row for row in rows if row["id"] in ids], name)
                    ok = [row for row in rows if row["id"] in ids and row["status"] == "ok"]
                    line = next(x for x in r.stdout.splitlines() if x.split()[:1] == [name])
                    self.assertEqual(line.split()[1:4], [str(len(ids)), str(len(ok)), str(len(ids) - len(ok))])
                # Merged shards give the same groups.
                for k in range(3):
                    corpus(*args, "--group-by", level, "--csv", self.path("s.csv"), "--summary", self.path("s.json"),
                           "-q", "--shard", f"{k}/3", "--overwrite", check_status=None)
                corpus("merge", "--shards", "3", "--group-by", level, "--csv", self.path("s.csv"), "--summary",
                       self.path("s.json"), "-q", check_status=1)
                self.assertEqual(read_bytes(self.path("s.json")), read_bytes(self.path("g.json")))
        without = corpus(*args, "--csv", self.path("t.csv"), "--summary", self.path("n.json"), "-q", "--overwrite",
                         check_status=1)
        with open(self.path("n.json")) as f:
            self.assertNotIn("groups", json.load(f))
        self.assertEqual(without.stderr, "")
        refused = corpus(*args, "--group-by", "0", "--csv", self.path("t.csv"), check_status=2)
        self.assertIn("--group-by", refused.stderr)

    def test_a_vad_folder_that_covers_part_of_the_set(self):
        names = ["a.pcm", "s1/b.pcm", "s1/c.pcm", "s2/d.pcm", "s2/e.pcm"]
        self.make_speakers(names)
        frames = {rel: os.path.getsize(self.path("ref", rel)) // 2 // 320 for rel in names}
        write_pcm(self.path("vad", "s1/b.vad"), [1, 0] * frames["s1/b.pcm"])
        write_pcm(self.path("vad", "s2/e.pcm"), [0, 1, 1] * frames["s2/e.pcm"])
        write_pcm(self.path("vad", "s2/d.x"), [1] * 400)  # two files for d: an error in every mode
        write_pcm(self.path("vad", "s2/d.y"), [1] * 400)
        args = ["--reference-dir", self.path("ref"), "--processed-dir", self.path("proc"), "--vad-dir",
                self.path("vad"), "-r", "16000", "-k", "0"]
        covered = {"s1/b.pcm": "s1/b.vad", "s2/e.pcm": "s2/e.pcm"}
        uncovered = ["a.pcm", "s1/c.pcm"]
        cases = [([], "error"), (["--vad-missing", "error"], "error"), (["--vad-missing", "none"], "none")]
        for options, mode in cases:
            with self.subTest(options=options):
                r = corpus(*args, *options, "--csv", self.path("t.csv"), "--jsonl", self.path("t.jsonl"),
                           "--overwrite", check_status=1)
                rows = {row["id"]: row for row in read_csv(self.path("t.csv"))}
                records = {record["id"]: record for record in read_jsonl(self.path("t.jsonl"))}
                self.assertTrue(rows["s2/d.pcm"]["error"].startswith("more than one VAD file for s2/d.pcm"))
                for rel, vad in covered.items():
                    self.assertEqual((rows[rel]["status"], rows[rel]["vad"]), ("ok", self.path("vad", vad)))
                    want = bandlvl_json(self.path("ref", rel), self.path("proc", rel), self.dir, ["-r", "16000", "-k", "0"],
                                        vad=self.path("vad", vad))
                    self.assertEqual(single_bits(rows[rel]["weighted_snr"]), single_bits(want["weighted_snr"]))
                    self.assertLess(int(rows[rel]["vad_active_frames"]), int(rows[rel]["frames_measured"]))
                for rel in uncovered:
                    row = rows[rel]
                    if mode == "error":
                        self.assertEqual((row["status"], row["error"]), ("error", f"no VAD file for {rel}"))
                        continue
                    # Measured as bandlvl measures the pair without -v, with an empty vad cell.
                    self.assertEqual((row["status"], row["vad"], records[rel]["vad"]), ("ok", "", None))
                    want = bandlvl_json(self.path("ref", rel), self.path("proc", rel), self.dir, ["-r", "16000", "-k", "0"])
                    record = dict(records[rel])
                    # The table's own facts (warnings, samples, duration) follow bandlvl's fields.
                    self.assertEqual({k: v for k, v in record.items() if k not in ("id", "status", "reference",
                                                                                    "evaluated", "version", "warnings",
                                                                                    "samples_ref", "samples_eval",
                                                                                    "duration_s")},
                                     {k: v for k, v in want.items() if k not in ("reference", "evaluated", "version",
                                                                               "results")} | {"results": None})
                    self.assertEqual(row["vad_active_frames"], row["frames_measured"])
                    self.assertEqual(double_bits(row["band_3_db"]), double_bits(want["bands"][3]["ratio_db"]))
                if mode == "none":
                    self.assertIn(f"2 pairs have no VAD file in {self.path('vad')}: measured without VAD "
                                  "(--vad-missing none)", r.stderr)
                else:
                    self.assertNotIn("no VAD file in", r.stderr)
        refused = [(["--list", self.path("l.tsv"), "--vad-missing", "none"], "--vad-missing"),
                   (args[:4] + ["--vad-missing", "none"], "--vad-missing"),
                   (args + ["--vad-missing", "skip"], "--vad-missing")]
        write_list(self.path("l.tsv"), [])
        for argv, message in refused:
            with self.subTest(refused=argv[-2:]):
                self.assertIn(message, corpus(*argv, "--csv", self.path("x.csv"), check_status=2).stderr)

    def test_a_short_vad_file_is_named_with_its_counts(self):
        rng = random.Random(3)
        ref, proc = signal_pair(rng, 16000 + 77, 16000)
        write_pcm(self.path("r.pcm"), ref)
        write_pcm(self.path("p.pcm"), proc)
        # name: (options, the VAD file's bytes, the flags it holds, the frames the signals deliver)
        cases = {
            "no delay": ([], 2 * 20, 20, len(ref) // 320),
            "half a flag more": ([], 2 * 20 + 1, 20, len(ref) // 320),
            "a lag": (["--delay", "1000"], 2 * 7, 7, (len(proc) - 1000) // 320),
            "a lead": (["--delay", "-1000"], 2 * 7, 7, len(ref) // 320),
            "an empty VAD file, frames of 160": (["-f", "160"], 0, 0, len(ref) // 160),
            # A window of 1000 around frames of 320 reads (1000 - 320) / 2 samples ahead.
            "a window beyond the frame": (["-l", "1000"], 2 * 30, 30, (len(ref) - 340) // 320),
        }
        rows = []
        for name, (options, size, flags, frames) in cases.items():
            vad = self.path(name + ".vad")
            with open(vad, "wb") as f:
                f.write(b"\x01\x00" * (size // 2) + b"\x01" * (size % 2))
            rows.append((name, options, vad, flags, frames))
        for name, options, vad, flags, frames in rows:
            with self.subTest(case=name):
                write_list(self.path("l.tsv"), [(name, self.path("r.pcm"), self.path("p.pcm"), vad)],
                           ("id", "reference", "processed", "vad"))
                corpus("--list", self.path("l.tsv"), "-r", "16000", *options, "-q", "--csv", self.path("t.csv"),
                       "--overwrite", check_status=1)
                (row,) = read_csv(self.path("t.csv"))
                detail = f"{vad} holds {flags} flag{'' if flags == 1 else 's'} for {frames} frames"
                self.assertEqual(row["error"], "Warning: execution terminated caused by missing data in the VAD "
                                               f"file: {detail}")
                # bandlvl prints its message as it always has, and the detail on standard error.
                run = subprocess.run([BANDLVL, "-i", self.path("r.pcm"), "-o", self.path("p.pcm"), "-t",
                                      self.path("t.txt"), "-r", "16000", "-v", vad, *options, "--quiet"],
                                     capture_output=True, text=True)
                self.assertEqual(run.stdout, "Warning: execution terminated caused by missing data in the VAD file:\n")
                self.assertIn(f"bandlvl: {detail}\n", run.stderr)


if __name__ == "__main__":
    unittest.main()
