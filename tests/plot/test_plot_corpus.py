"""Runs tools/plot_corpus.py on hand-made tables and on a real corpus run.

    /usr/bin/python3 -m unittest tests/plot/test_plot_corpus.py
"""

import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The scripts under test.
TOOLS = os.path.join(HERE, "..", "..", "tools")
SCRIPT = os.path.join(TOOLS, "plot_corpus.py")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
HEADER = ("id,reference,processed,vad,status,error,Fs,frames_read,frames_measured,vad_active_frames,"
          "weighted_snr,lsd_bin_mean,lsd_band_mean,band_0_db,band_1_db,band_0_sum_ref,band_0_sum_eval,"
          "band_1_sum_ref,band_1_sum_eval\n")
ROWS = ("a,r/a,p/a,,ok,,16000,50,50,50,4.5,12.25,10.5,-3.0,-6.5,100,50,10,2.2\n"
        "b,r/b,p/b,,ok,,16000,40,40,40,6.0,11.0,9.5,-2.0,,200,126,,\n"
        "c,r/c,p/c,,error,no processed file p/c,,,,,,,,,,,,,\n")


@unittest.skipUnless(importlib.util.find_spec("matplotlib"), "matplotlib is missing (Debian: python3-matplotlib)")
class PlotCorpusTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def plot(self, text, *extra):
        with open(self.path("t.csv"), "w") as f:
            f.write(text)
        return subprocess.run([sys.executable, SCRIPT, self.path("t.csv"), "-o", self.path("t.png"), *extra],
                              capture_output=True, text=True)

    def assert_png(self):
        with open(self.path("t.png"), "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE)

    def test_draws_a_table_with_a_failed_pair_and_a_missing_band(self):
        r = self.plot(HEADER + ROWS)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png()

    def test_pooled_ratio_is_the_ratio_of_the_summed_sums(self):
        sys.path.insert(0, TOOLS)
        import plot_corpus
        rows = [dict(zip(HEADER.strip().split(","), line.split(","))) for line in ROWS.splitlines()]
        measured = [row for row in rows if row["status"] == "ok"]
        (k0, ratios0, pooled0), (k1, ratios1, pooled1) = plot_corpus.band_data(measured, [0, 1])
        self.assertEqual((k0, ratios0, k1, ratios1), (0, [-3.0, -2.0], 1, [-6.5]))
        self.assertAlmostEqual(pooled0, 10 * __import__("math").log10(176 / 300 + 1e-5), places=6)
        self.assertAlmostEqual(pooled1, 10 * __import__("math").log10(0.22 + 1e-5), places=6)

    def test_bands_are_pooled_per_rate_and_edges_never_across(self):
        sys.path.insert(0, TOOLS)
        import plot_corpus
        header = HEADER.replace(",band_0_db,", ",band_edges_hz,band_0_db,")
        # Band 1 is 4000-8000 Hz at 16 kHz and 4000-16000 Hz at 32 kHz; two 16 kHz
        # rows of another band set (3000;5000) pool with neither.
        lines = ["a,r,p,,ok,,16000,5,5,5,1,2,3,4000;8000,-1.0,-2.0,10,5,4,1",
                 "b,r,p,,ok,,32000,5,5,5,1,2,3,4000;16000,-3.0,-4.0,20,10,8,2",
                 "c,r,p,,ok,,16000,5,5,5,1,2,3,4000;8000,-5.0,-6.0,30,3,6,6",
                 "d,r,p,,ok,,16000,5,5,5,1,2,3,3000;5000,-7.0,,40,8,,",
                 "e,r,p,,error,x,,,,,,,,,,,,,,"]
        rows = [dict(zip(header.strip().split(","), line.split(","))) for line in lines]
        groups = plot_corpus.rate_groups([row for row in rows if row["status"] == "ok"], [0, 1])
        self.assertEqual([(Fs, edges, [(k, ratios) for k, ratios, _ in per_band]) for Fs, edges, per_band in groups],
                         [(16000.0, [3000.0, 5000.0], [(0, [-7.0])]),
                          (16000.0, [4000.0, 8000.0], [(0, [-1.0, -5.0]), (1, [-2.0, -6.0])]),
                          (32000.0, [4000.0, 16000.0], [(0, [-3.0]), (1, [-4.0])])])
        pooled = {(Fs, k): v for Fs, edges, per_band in groups if edges[0] == 4000 for k, _, v in per_band}
        log10 = __import__("math").log10
        self.assertAlmostEqual(pooled[16000.0, 1], 10 * log10(7 / 10 + 1e-5), places=6)
        self.assertAlmostEqual(pooled[32000.0, 1], 10 * log10(2 / 8 + 1e-5), places=6)
        self.assertEqual(plot_corpus.band_label(1, [4000.0, 16000.0]), "1: 4000-16000")
        r = self.plot(header + "\n".join(lines) + "\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png()

    def test_failures(self):
        cases = [
            ("", 1, "holds no pairs"),
            ("id,status\nx,ok\n", 1, "no column weighted_snr"),
            (HEADER + ROWS.splitlines(keepends=True)[2], 1, "no pair of the table was measured"),
        ]
        for text, status, message in cases:
            with self.subTest(message=message):
                r = self.plot(text)
                self.assertEqual(r.returncode, status)
                self.assertIn(message, r.stderr)
        r = subprocess.run([sys.executable, SCRIPT, self.path("none.csv"), "-o", self.path("t.png")],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot read", r.stderr)
        r = subprocess.run([sys.executable, SCRIPT, self.path("t.csv")], capture_output=True, text=True)
        self.assertEqual(r.returncode, 2)

    def test_a_real_corpus_run(self):
        corpus = os.environ.get("BANDLVL_CORPUS")
        if not corpus:
            self.skipTest("BANDLVL_CORPUS is not set")
        sys.path.insert(0, os.path.join(HERE, "..", "corpus"))
        from corpus_fixtures import make_folder_corpus
        make_folder_corpus(self.path("data"), pairs=12, seconds=1.0, Fs=16000)
        r = subprocess.run([corpus, "--reference-dir", self.path("data/reference"), "--processed-dir",
                            self.path("data/processed"), "-r", "16000", "-k", "0", "-q", "--csv", self.path("t.csv")],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = subprocess.run([sys.executable, SCRIPT, self.path("t.csv"), "-o", self.path("t.png")],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png()


if __name__ == "__main__":
    unittest.main()
