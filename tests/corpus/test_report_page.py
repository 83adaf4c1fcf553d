"""bandlvl-corpus report in a real browser: headless Chromium loads each generated page (a
table's and a comparison's), a test script added to a copy of the page reads the DOM, and the
test checks that the figures shown are those of compare --json (and of an independent model
for a table's summary), the number of rows, sorting, filtering, and that no error reached the
console or the page's error element. A screenshot of each page stays as an artefact in
BANDLVL_ARTEFACTS (default: a temporary folder, printed). Skips, saying why, when Chromium is
missing or cannot start.

    BANDLVL_CORPUS=... python3 -m unittest -v test_report_page      (in tests/corpus)"""

import html
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_tables import Row, write_csv, write_jsonl  # noqa: E402
from test_compare import pair_tables, run  # noqa: E402

CHROMIUM = os.environ.get("BANDLVL_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")

# Before the page's own scripts: every error and console.error into a list.
HEAD_PROBE = """<script>
window.__errors = [];
window.addEventListener('error', function (e) { window.__errors.push('error: ' + e.message); });
(function () { var original = console.error;
  console.error = function () { window.__errors.push('console: ' + Array.prototype.join.call(arguments, ' '));
                                return original.apply(console, arguments); }; })();
</script>"""

# After them: the figures, the rows, a sort both ways, a filter; the result as JSON in the DOM.
TAIL_PROBE = """<script>
(function () {
  var out = {figures: {}, errors: window.__errors};
  try {
    document.querySelectorAll('[data-figure]').forEach(function (e) {
      var v = e.getAttribute('data-value');
      out.figures[e.getAttribute('data-figure')] = v === 'null' ? null : parseFloat(v);
    });
    var table = document.getElementById('pairs');
    var body = table.tBodies[0];
    out.rows = body.rows.length;
    out.shown = document.getElementById('rows-shown').textContent;
    var header = table.tHead.rows[0].cells;
    var column = -1;
    for (var i = 0; i < header.length; i++) if (header[i].textContent === 'weighted_snr') column = i;
    function order() {
      return Array.prototype.map.call(body.rows, function (r) {
        var v = r.cells[column].getAttribute('data-value'); return v === 'null' ? null : parseFloat(v); });
    }
    header[column].click();
    out.ascending = order();
    header[column].click();
    out.descending = order();
    header[0].click();
    out.ids = Array.prototype.map.call(body.rows, function (r) { return r.cells[0].textContent; });
    var status = document.getElementById('filter-status');
    status.value = 'error';
    status.dispatchEvent(new Event('change'));
    out.error_rows = Array.prototype.filter.call(body.rows, function (r) { return r.style.display !== 'none'; }).length;
    status.value = '';
    status.dispatchEvent(new Event('change'));
    var group = document.getElementById('filter-group');
    group.value = 's1';
    group.dispatchEvent(new Event('change'));
    out.group_rows = Array.prototype.filter.call(body.rows, function (r) { return r.style.display !== 'none'; }).length;
    out.page_errors = document.getElementById('page-errors').textContent;
    out.svg = document.querySelectorAll('svg').length;
    out.frame_plots = document.querySelectorAll('div.frames svg').length;
    out.frame_notes = Array.prototype.map.call(document.querySelectorAll('div.frames p'),
                                               function (p) { return p.textContent; });
    out.external = Array.prototype.filter.call(document.querySelectorAll('[src],link[href]'),
                                               function () { return true; }).length;
  } catch (e) {
    out.errors.push('probe: ' + e.message);
  }
  var pre = document.createElement('pre');
  pre.id = 'probe-result';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
})();
</script>"""


def chromium(*args, timeout=120):
    profile = tempfile.mkdtemp(prefix="bandlvl-chromium-")
    try:
        return subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--disable-extensions", f"--user-data-dir={profile}", *args],
                              capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def chromium_problem():
    if not CHROMIUM:
        return "Chromium is not installed (Debian package chromium; tools/install_deps.sh test)"
    with tempfile.TemporaryDirectory() as d:
        page = os.path.join(d, "p.html")
        with open(page, "w") as f:
            f.write("<html><body><p id='x'>ready</p></body></html>")
        try:
            r = chromium("--dump-dom", "file://" + page, timeout=90)
        except (OSError, subprocess.TimeoutExpired) as e:
            return f"Chromium cannot start: {e}"
        if "ready" not in r.stdout:
            return f"Chromium cannot start (status {r.returncode}): {r.stderr.strip()[-300:]}"
    return None


PROBLEM = chromium_problem()


@unittest.skipIf(PROBLEM, PROBLEM)
class ReportPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.artefacts = os.environ.get("BANDLVL_ARTEFACTS") or tempfile.mkdtemp(prefix="bandlvl-report-pages-")
        os.makedirs(cls.artefacts, exist_ok=True)
        print(f"screenshots in {cls.artefacts}", file=sys.stderr)

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="bandlvl-report-")
        self.dir = self._dir.name
        base, cand = pair_tables(30, "random", seed=21)
        base[3] = Row(base[3].id, error="Error in evaluated input file: x.wav holds 2 channels !!")
        cand[7] = Row(cand[7].id, error="no frame measured (0 frames read)")
        self.base_rows, self.cand_rows = base, cand
        self.a, self.b = os.path.join(self.dir, "baseline.csv"), os.path.join(self.dir, "candidate.jsonl")
        write_csv(self.a, base)
        write_jsonl(self.b, cand)

    def tearDown(self):
        self._dir.cleanup()

    def probe(self, page, name):
        with open(page) as f:
            text = f.read()
        self.assertNotRegex(text, r"(src|href)=\"(https?:)?//", "the page must not load anything")
        shot = os.path.join(self.artefacts, name + ".png")
        r = chromium("--screenshot=" + shot, "--window-size=1280,2600", "file://" + page)
        self.assertTrue(os.path.exists(shot), r.stderr)
        probed = os.path.join(self.dir, name + ".probe.html")
        with open(probed, "w") as f:
            f.write(text.replace("<head>", "<head>" + HEAD_PROBE, 1).replace("</body>", TAIL_PROBE + "</body>", 1))
        r = chromium("--dump-dom", "file://" + probed)
        found = re.search(r'<pre id="probe-result">(.*?)</pre>', r.stdout, re.S)
        self.assertIsNotNone(found, r.stderr[-2000:])
        result = json.loads(html.unescape(found.group(1)))
        self.assertEqual(result["errors"], [])
        self.assertEqual(result["page_errors"], "")
        self.assertEqual(result["external"], 0)
        self.assertGreater(result["svg"], 3)
        return result

    def check_table(self, result, rows):
        self.assertEqual(result["rows"], len(rows))
        self.assertEqual(result["shown"], str(len(rows)))
        numbers = [v for v in result["ascending"] if v is not None]
        self.assertEqual(numbers, sorted(numbers))
        self.assertEqual(len(numbers), len(result["ascending"]) - result["ascending"].count(None))
        down = [v for v in result["descending"] if v is not None]
        self.assertEqual(down, sorted(numbers, reverse=True))
        self.assertEqual(result["ids"], sorted(r.id for r in rows))
        self.assertEqual(result["group_rows"], sum(r.id.startswith("s1/") for r in rows))

    def test_table_page(self):
        page = os.path.join(self.dir, "table.html")
        r = run("report", self.a, "--html", page, "--resamples", 2000)
        self.assertEqual(r.returncode, 0, r.stderr)
        result = self.probe(page, "table_report")
        self.check_table(result, self.base_rows)
        self.assertEqual(result["error_rows"], 1)
        snr = sorted(r.snr for r in self.base_rows if r.ok)
        f = result["figures"]
        self.assertEqual(f["table.weighted_snr.n"], len(snr))
        self.assertEqual(f["table.weighted_snr.mean"], math.fsum(snr) / len(snr))
        self.assertEqual(f["table.weighted_snr.median"], snr[len(snr) // 2])
        self.assertEqual((f["table.weighted_snr.min"], f["table.weighted_snr.max"]), (snr[0], snr[-1]))
        self.assertLess(f["table.weighted_snr.ci_low"], f["table.weighted_snr.mean"])
        self.assertGreater(f["table.weighted_snr.ci_high"], f["table.weighted_snr.mean"])

    def test_comparison_page_shows_the_figures_of_compare_json(self):
        page, doc = os.path.join(self.dir, "compare.html"), os.path.join(self.dir, "compare.json")
        options = ["--resamples", 3000, "--seed", 7, "--group-by", 1]
        r = run("report", self.a, self.b, "--html", page, *options)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run("compare", self.a, self.b, "--json", doc, "-q", *options)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(doc) as f:
            measures = json.load(f)["measures"]
        result = self.probe(page, "comparison_report")
        self.check_table(result, self.base_rows)
        self.assertEqual(result["error_rows"], 2)
        compared = 0
        for name, m in measures.items():
            for figure in ("n", "mean_delta", "median_delta", "ci_low", "ci_high", "p_value", "effect_size", "wins",
                           "ties", "losses") + (("p_holm",) if name.startswith("band_") else ()):
                self.assertEqual(result["figures"][f"compare.{name}.{figure}"], m[figure], f"{name} {figure}")
                compared += 1
        self.assertEqual(compared, 3 * 10 + 4 * 11)

    def test_worst_pairs_measured_again_for_their_frames(self):
        from corpus_fixtures import make_folder_corpus
        root = self.dir
        names = make_folder_corpus(root, pairs=6, seconds=0.5, Fs=16000, sound=False)
        table, page = os.path.join(root, "t.jsonl"), os.path.join(root, "t.html")
        r = run("--reference-dir", "reference", "--processed-dir", "processed", "-r", 16000, "-f", 160,
                "--jsonl", table, "-q", cwd=root)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = run("report", table, "--html", page, "--frame-plots", 2, cwd=root)
        self.assertEqual(r.returncode, 0, r.stderr)
        result = self.probe(page, "table_report_frames")
        self.assertEqual(result["rows"], len(names))
        self.assertEqual(result["frame_plots"], 2)
        self.assertIn("With the table's settings.", result["frame_notes"])
        # Elsewhere the relative names do not lead to the files: the page says so, and still loads.
        r = run("report", table, "--html", page, "--frame-plots", 1, cwd=self.artefacts)
        self.assertEqual(r.returncode, 0, r.stderr)
        result = self.probe(page, "table_report_no_frames")
        self.assertEqual(result["frame_plots"], 0)
        self.assertTrue(any(n.startswith("Frames not measured:") for n in result["frame_notes"]), result["frame_notes"])


if __name__ == "__main__":
    unittest.main()
