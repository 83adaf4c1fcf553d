"""Runs tools/plot_report.py on small hand-made runs.

    /usr/bin/python3 tests/plot/test_plot_report.py

The script runs in this process (matplotlib is imported once, which is most of
a run's time), one case through a separate interpreter for the exit status.
Without matplotlib the tests are skipped: status 77 and the reason on stdout.
"""

import contextlib
import importlib.util
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The scripts under test.
TOOLS = os.path.join(HERE, "..", "..", "tools")
SCRIPT = os.path.join(TOOLS, "plot_report.py")
SKIPPED_STATUS = 77
sys.path.insert(0, TOOLS)
import plot_report  # noqa: E402
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
HEADER = "frame,start_s,vad_flag,mask_flag,measured,frame_level,frame_snr,frame_lsd_bin,frame_lsd_band\n"


def run_line(bands, vad="vad.pcm", **changes):
    run = {"version": "1.0.0", "reference": "ref.pcm", "evaluated": "out.pcm", "vad": vad,
           "mask": "mask.pcm", "results": "r.txt", "Fs": 8000, "l_frame": 160, "l_fft": 160,
           "n_fft": 256, "band_set": 2, "start_band": 0, "stop_band": 24,
           "compact_output": False, "frames_read": 6, "frames_measured": 4,
           "vad_active_frames": 2, "weighted_snr": 3.5, "lsd_bin_mean": None,
           "lsd_band_mean": 12.0, "bands": bands}
    run.update(changes)
    return json.dumps(run) + "\n"


BANDS = [
    {"band": 0, "lower_hz": 0, "upper_hz": 100, "ratio_db": -7.06, "ratio_percent": -80.3,
     "sum_ref": 12.0, "sum_eval": 2.4},
    {"band": 1, "lower_hz": 100, "upper_hz": 4000, "ratio_db": 1.5, "ratio_percent": 41.3,
     "sum_ref": 10.0, "sum_eval": 14.1},
    {"band": 2, "lower_hz": 4000, "upper_hz": 4000, "ratio_db": None, "ratio_percent": None,
     "sum_ref": 0.0, "sum_eval": 0.0},
]

# Masked frames 2 and 4 leave frame 3 measured alone, between two gaps.
FRAMES = HEADER + (
    "0,0,0,1,1,50.1,2.5,10.5,11.25\n"
    "1,0.02,1,1,1,55.2,6.25,8.5,9.75\n"
    "2,0.04,1,0,0,,,,\n"
    "3,0.06,-3,1,1,52.0,4.0,nan,9.0\n"
    "4,0.08,0,0,0,,,,\n"
    "5,0.1,1,1,1,49.5,1.0,12.0,13.5\n"
)
NOTHING_MEASURED = HEADER + "".join(f"{i},{i * 0.02:g},{i % 2},0,0,,,,\n" for i in range(6))


class PlotReportTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name
        self.png = self.path("out.png")

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)
        return self.path(name)

    def plot(self, json_text, frames_text, *extra):
        json_path = self.write("run.json", json_text)
        frames_path = self.write("frames.csv", frames_text)
        return run_script(["--json", json_path, "--frames", frames_path, "-o", self.png, *extra])

    def assert_png(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.png, "rb") as f:
            self.assertEqual(f.read(len(PNG_SIGNATURE)), PNG_SIGNATURE)

    def assert_error(self, result, words):
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn(words, lines[0])
        self.assertFalse(os.path.exists(self.png))

    def test_bands_and_frames_with_gaps_and_nulls(self):
        self.assert_png(self.plot(run_line(BANDS), FRAMES, "--title", "a run"))

    def test_no_bands_and_no_measured_frames(self):
        self.assert_png(self.plot(run_line([], vad=None), NOTHING_MEASURED))

    def test_no_frames_at_all(self):
        self.assert_png(self.plot(run_line(BANDS, frames_read=0), HEADER))

    def test_last_run_by_default_and_run_picks_a_line(self):
        # Only the first line is a readable run: the default must fail on the
        # last, --run 0 and --run -2 must draw the first.
        text = run_line(BANDS) + "{broken\n\n"
        self.assert_error(self.plot(text, FRAMES), "line 2")
        self.assert_png(self.plot(text, FRAMES, "--run", "0"))
        os.remove(self.png)
        self.assert_png(self.plot(text, FRAMES, "--run", "-2"))

    def test_run_out_of_range(self):
        text = run_line(BANDS) + run_line([])
        self.assert_error(self.plot(text, FRAMES, "--run", "2"), "out of range")
        self.assert_error(self.plot(text, FRAMES, "--run", "-3"), "out of range")

    def test_empty_json_file(self):
        self.assert_error(self.plot("", FRAMES), "holds no runs")

    def test_missing_files(self):
        frames_path = self.write("frames.csv", FRAMES)
        json_path = self.write("run.json", run_line(BANDS))
        for args in (["--json", self.path("none.json"), "--frames", frames_path],
                     ["--json", json_path, "--frames", self.path("none.csv")]):
            self.assert_error(run_script([*args, "-o", self.png]), "none.")

    def test_frames_file_without_the_columns(self):
        self.assert_error(self.plot(run_line(BANDS), "a,b\n1,2\n"), "frame_snr")

    def test_unwritable_output(self):
        self.png = self.path("no/such/dir/out.png")
        self.assert_error(self.plot(run_line(BANDS), FRAMES), "cannot write")

    def test_status_and_message_of_the_script_itself(self):
        frames_path = self.write("frames.csv", FRAMES)
        result = subprocess.run([sys.executable, SCRIPT, "--json", self.path("none.json"),
                                 "--frames", frames_path, "-o", self.png],
                                capture_output=True, text=True, timeout=120)
        self.assert_error(result, "plot_report.py: error: cannot read JSON file")
        result = subprocess.run([sys.executable, SCRIPT, "--json", self.path("none.json")],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 2, result.stderr)


def run_script(args):
    """plot_report.main(args) in this process, as subprocess.run would report it."""
    stderr = io.StringIO()
    status = 0
    with contextlib.redirect_stderr(stderr):
        try:
            status = plot_report.main(args)
        except SystemExit as e:
            status = e.code if isinstance(e.code, int) else 1
    return subprocess.CompletedProcess(args, status, "", stderr.getvalue())


if __name__ == "__main__":
    if importlib.util.find_spec("matplotlib") is None:
        print(f"skipped: matplotlib is not installed for {sys.executable} (Debian: python3-matplotlib)")
        sys.exit(SKIPPED_STATUS)
    unittest.main()
