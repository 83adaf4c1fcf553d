"""bandlvl-corpus compare: every figure against scipy.stats on generated tables (ties, zeros,
n = 1, 2, 5, 20, 1000, constant differences), groups, Holm, the worst pairs, the same bytes on
every run, the settings check and the --fail-if gate.

    BANDLVL_CORPUS=... python3 -m unittest -v test_compare      (in tests/corpus)

Expected values: means as math.fsum(d) / n and medians as numpy.median, exactly; p-values from
scipy.stats.wilcoxon (method "exact" for at most 50 nonzero differences without zeros or tied
magnitudes, else "approx" with zero_method "wilcox" and no continuity correction) within 1e-9
relative; the interval against scipy.stats.bootstrap (percentile method, same resample count)
within 0.2 standard errors of the mean (about five Monte Carlo standard errors of the
difference of two percentile estimates from 10000 resamples each)."""

import json
import math
import warnings
import os
import random
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_tables import Row, single, write_csv, write_jsonl  # noqa: E402

CORPUS = os.environ.get("BANDLVL_CORPUS", "bandlvl-corpus")
try:
    import numpy as np
    import scipy.stats as stats
    SCIPY = None
except ImportError as e:  # the figures cannot be checked without scipy
    SCIPY = f"scipy.stats is missing ({e}): install the Debian package python3-scipy"

TIE = 0.01
RESAMPLES = 10000
# The largest deviations seen, printed at the end of the run for the record.
seen = {"ci_in_standard_errors": 0.0, "p_relative": 0.0, "cases": 0}


def run(*args, cwd=None):
    return subprocess.run([CORPUS, *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          stdin=subprocess.DEVNULL)


def pair_tables(n, kind, seed):
    """Baseline and candidate rows for n pairs; kind: random, ties (grid values, many tied
    magnitudes and zero differences), constant (every difference the same)."""
    rng = random.Random(seed)
    base, cand = [], []
    for i in range(n):
        b = [rng.gauss(5, 3), rng.gauss(10, 2), rng.gauss(8, 2)] + [rng.gauss(-3, 2) for _ in range(4)]
        if kind == "random":
            c = [b[0] + rng.gauss(0.2, 1), b[1] + rng.gauss(-0.1, 0.5), b[2] + rng.gauss(0, 0.5)]
            c += [x + rng.gauss(0.1, 0.4) for x in b[3:]]
        elif kind == "ties":
            b = [round(x * 4) / 4 for x in b]
            c = [x + rng.choice([-1, -0.5, 0, 0, 0.5, 1, 1.5]) for x in b]
        else:
            b = [round(x * 4) / 4 for x in b]
            c = [x + 0.25 for x in b]
        name = f"s{i % 3}/p{i:04d}.wav"
        base.append(Row(name, *b[:3], bands=dict(enumerate(b[3:]))))
        cand.append(Row(name, *c[:3], bands=dict(enumerate(c[3:]))))
    return base, cand


def values(row, measure):
    if measure == "weighted_snr":
        return row.snr
    if measure == "lsd_bin_mean":
        return row.lsd_bin
    if measure == "lsd_band_mean":
        return row.lsd_band
    return row.bands.get(int(measure.split("_")[1]))


def improvement(measure, b, c, target=0.0):
    if measure == "weighted_snr":
        return c - b
    if measure.startswith("lsd"):
        return b - c
    return abs(b - target) - abs(c - target)


def expected_p(d):
    with warnings.catch_warnings():  # scipy's note on small samples: the method is chosen here
        warnings.simplefilter("ignore")
        return wilcoxon_p(d)


def wilcoxon_p(d):
    nonzero = d[d != 0]
    if len(nonzero) == 0:
        return 1.0
    magnitudes = np.abs(nonzero)
    if len(nonzero) <= 50 and len(nonzero) == len(d) and len(np.unique(magnitudes)) == len(magnitudes):
        return float(stats.wilcoxon(d, method="exact").pvalue)
    return float(stats.wilcoxon(d, zero_method="wilcox", correction=False, method="approx").pvalue)


def expected_effect(d):
    nonzero = d[d != 0]
    if len(nonzero) == 0:
        return 0.0
    r = stats.rankdata(np.abs(nonzero))
    return float((r[nonzero > 0].sum() - r[nonzero < 0].sum()) / r.sum())


def holm(p):
    order = sorted(range(len(p)), key=lambda i: p[i])
    out, running = [0.0] * len(p), 0.0
    for rank, i in enumerate(order):
        running = max(running, min(1.0, (len(p) - rank) * p[i]))
        out[i] = running
    return out


@unittest.skipIf(SCIPY, SCIPY)
class CompareFigures(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="bandlvl-compare-")
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def compare(self, base, cand, *options, jsonl=False):
        a, b, out = (os.path.join(self.dir, x) for x in ("a.csv", "b.jsonl" if jsonl else "b.csv", "c.json"))
        write_csv(a, base)
        (write_jsonl if jsonl else write_csv)(b, cand)
        r = run("compare", a, b, "--json", out, "-q", "--tie-tolerance", TIE, "--resamples", RESAMPLES, *options)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out) as f:
            return json.load(f)

    def check_figures(self, name, got, d, gains, where):
        n = len(d)
        self.assertEqual(got["n"], n, where)
        if n == 0:
            return
        self.assertEqual(got["mean_delta"], math.fsum(d) / n, where)
        self.assertEqual(got["median_delta"], float(np.median(d)), where)
        p = expected_p(d)
        self.assertAlmostEqual(got["p_value"], p, delta=1e-9 * p + 1e-15, msg=where)
        seen["p_relative"] = max(seen["p_relative"], abs(got["p_value"] - p) / p)
        self.assertAlmostEqual(got["effect_size"], expected_effect(d), delta=1e-12, msg=where)
        self.assertEqual((got["wins"], got["ties"], got["losses"]),
                         (sum(g > TIE for g in gains), sum(-TIE <= g <= TIE for g in gains),
                          sum(g < -TIE for g in gains)), where)
        if n == 1 or np.all(d == d[0]):
            self.assertAlmostEqual(got["ci_low"], d[0], delta=1e-12 * (1 + abs(d[0])), msg=where)
            self.assertAlmostEqual(got["ci_high"], d[0], delta=1e-12 * (1 + abs(d[0])), msg=where)
        else:
            ci = stats.bootstrap((d,), np.mean, method="percentile", n_resamples=RESAMPLES, vectorized=True,
                                 random_state=12345).confidence_interval
            se = float(np.std(d, ddof=1)) / math.sqrt(n)
            for ours, theirs in ((got["ci_low"], ci.low), (got["ci_high"], ci.high)):
                self.assertLessEqual(abs(ours - theirs), 0.2 * se + 1e-12, f"{where}: {ours} against {theirs}")
                seen["ci_in_standard_errors"] = max(seen["ci_in_standard_errors"], abs(ours - theirs) / se)
        seen["cases"] += 1

    def check_all(self, result, base, cand):
        band_p = []
        for name, got in result["measures"].items():
            d, gains = [], []
            for b, c in zip(base, cand):
                vb, vc = values(b, name), values(c, name)
                if vb is not None and vc is not None:
                    d.append(vc - vb)
                    gains.append(improvement(name, vb, vc))
            self.check_figures(name, got, np.array(d, dtype=np.float64), gains, name)
            if name.startswith("band_"):
                band_p.append((name, expected_p(np.array(d))))
        for (name, _), adjusted in zip(band_p, holm([p for _, p in band_p])):
            self.assertAlmostEqual(result["measures"][name]["p_holm"], adjusted, delta=1e-9 * adjusted + 1e-15)

    def test_figures_against_scipy(self):
        for n in (1, 2, 5, 20, 1000):
            for kind in ("random", "ties", "constant"):
                with self.subTest(n=n, kind=kind):
                    base, cand = pair_tables(n, kind, seed=n * 7 + len(kind))
                    result = self.compare(base, cand)
                    self.assertEqual(list(result["measures"])[:3], ["weighted_snr", "lsd_bin_mean", "lsd_band_mean"])
                    self.check_all(result, base, cand)

    def test_exact_and_approximate_tests_are_chosen_as_stated(self):
        # 50 distinct nonzero differences: exact; 51: approximation; a zero or a tie: approximation.
        for n, zero, tie, exact in ((50, False, False, True), (51, False, False, False),
                                    (10, True, False, False), (10, False, True, False)):
            d = [0.125 * (k + 1) * (-1) ** k for k in range(n)]
            if zero:
                d[3] = 0.0
            if tie:
                d[4] = -d[5]
            base = [Row(f"p{i}", 1.0, 1.0, 1.0) for i in range(n)]
            cand = [Row(f"p{i}", 1.0 + d[i], 1.0, 1.0) for i in range(n)]
            got = self.compare(base, cand)["measures"]["weighted_snr"]
            self.assertEqual(got["test"], "exact" if exact else "normal approximation", (n, zero, tie))
            self.check_figures("weighted_snr", got, np.array([c.snr - b.snr for b, c in zip(base, cand)]),
                               [c.snr - b.snr for b, c in zip(base, cand)], str((n, zero, tie)))

    def test_groups_by_rate_and_folder_and_worst_pairs(self):
        base, cand = pair_tables(60, "random", seed=3)
        for i, r in enumerate(base + cand):
            r.Fs = 8000 if int(r.id[-8:-4]) % 2 else 16000
        result = self.compare(base, cand, "--group-by", 1, "--worst", 4)
        snr = result["measures"]["weighted_snr"]
        for key, members in (("by_rate", {"8000": 1, "16000": 0}), ("by_group", {"s0": 0, "s1": 1, "s2": 2})):
            for group, which in members.items():
                if key == "by_rate":
                    chosen = [(b, c) for b, c in zip(base, cand) if int(b.id[-8:-4]) % 2 == which]
                else:
                    chosen = [(b, c) for b, c in zip(base, cand) if b.id.startswith(group + "/")]
                d = np.array([c.snr - b.snr for b, c in chosen])
                self.check_figures("weighted_snr", snr[key][group], d, [float(x) for x in d], f"{key} {group}")
        gains = sorted((c.snr - b.snr, b.id) for b, c in zip(base, cand))
        self.assertEqual([w["id"] for w in snr["worst"]], [i for g, i in gains[:4]])
        # Band edges at 8000 Hz differ from those at 16000 Hz: per rate they are stated.
        self.assertEqual(result["measures"]["band_0_db"]["better"], "closer to 0 dB")
        band_1 = result["measures"]["band_1_db"]
        self.assertIsNone(band_1["upper_hz"])
        self.assertEqual((band_1["by_rate"]["8000"]["lower_hz"], band_1["by_rate"]["8000"]["upper_hz"]), (4000, 4000))
        self.assertEqual((band_1["by_rate"]["16000"]["lower_hz"], band_1["by_rate"]["16000"]["upper_hz"]),
                         (4000, 8000))

    def test_mixed_rates_pool_a_band_only_where_its_edges_agree(self):
        # Critical-band upper edges (band set 0), clamped at Fs/2: band 21 is 7700-8000 Hz at
        # 16 kHz but 7700-9500 Hz at 48 kHz; bands up to 7700 Hz are the same at both rates.
        bark = [100, 200, 300, 400, 510, 630, 770, 920, 1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                4400, 5300, 6400, 7700, 9500, 12000, 15500, 40000]

        def edges(k, Fs, upper):
            clamped = [min(e, Fs / 2) for e in upper]
            return (0.0 if k == 0 else clamped[k - 1]), clamped[k]

        rng = random.Random(21)
        # The band that a --fail-if rule names: one whose edges differ between the rates.
        for kind, n_bands, upper, target in (("csv", 25, bark, 21), ("jsonl", 4, [4000, 8000, 16000, 40000], 2)):
            base, cand = [], []
            for i in range(40):
                Fs = 48000 if i % 3 == 0 else 16000
                present = n_bands if Fs == 48000 or kind == "jsonl" else 22  # 16 kHz: no band above 8 kHz
                b = {k: rng.gauss(-3, 2) for k in range(present)}
                c = {k: v + rng.gauss(0.1, 0.5) for k, v in b.items()}
                name = f"s{i % 2}/p{i:03d}.wav"
                base.append(Row(name, rng.gauss(5, 3), 1.0, 1.0, bands=b, Fs=Fs))
                cand.append(Row(name, base[-1].snr + rng.gauss(0, 1), 1.0, 1.0, bands=c, Fs=Fs))
            a, b_path, out = (os.path.join(self.dir, f"mixed.{x}") for x in ("a." + kind, "b." + kind, "json"))
            for path, rows in ((a, base), (b_path, cand)):
                if kind == "csv":
                    write_csv(path, rows, n_bands=n_bands)
                else:
                    write_jsonl(path, rows)
            r = run("compare", a, b_path, "--json", out, "--tie-tolerance", TIE, "--resamples", RESAMPLES,
                    "--group-by", 1, "--fail-if", f"band_{target}_db_delta < 100")
            self.assertEqual(r.returncode, 1, r.stderr)
            with open(out) as f:
                result = json.load(f)
            rates = sorted({row.Fs for row in base})
            pooled_p, rate_p = [], {Fs: [] for Fs in rates}
            for k in range(n_bands):
                name = f"band_{k}_db"
                got = result["measures"][name]
                at = {Fs: [(x, y) for x, y in zip(base, cand) if x.Fs == Fs and k in x.bands] for Fs in rates}
                hz = {Fs: edges(k, Fs, upper) for Fs in rates if at[Fs]}
                for Fs, pairs in at.items():
                    d = np.array([y.bands[k] - x.bands[k] for x, y in pairs])
                    if not pairs:
                        self.assertNotIn(str(Fs), got["by_rate"], name)
                        continue
                    entry = got["by_rate"][str(Fs)]
                    self.assertEqual((entry["lower_hz"], entry["upper_hz"]), hz[Fs], f"{name} at {Fs}")
                    self.check_figures(name, entry, d, [abs(x.bands[k]) - abs(y.bands[k]) for x, y in pairs],
                                       f"{name} at {Fs}")
                    rate_p[Fs].append((got["by_rate"][str(Fs)], expected_p(d)))
                if len(set(hz.values())) == 1:  # one rate, or the same edges at every rate: pooled
                    pairs = [(x, y) for x, y in zip(base, cand) if k in x.bands]
                    d = np.array([y.bands[k] - x.bands[k] for x, y in pairs])
                    self.assertNotIn("per_rate_only", got, name)
                    self.assertEqual((got["lower_hz"], got["upper_hz"]), next(iter(hz.values())), name)
                    self.check_figures(name, got, d, [abs(x.bands[k]) - abs(y.bands[k]) for x, y in pairs], name)
                    pooled_p.append((got, expected_p(d)))
                else:  # no figure over pairs whose band has other edges, not per group either
                    self.assertIn("per_rate_only", got, name)
                    self.assertNotIn("n", got, name)
                    self.assertEqual((got["lower_hz"], got["upper_hz"], got["by_group"]), (None, None, {}), name)
            if kind == "csv":
                self.assertEqual(result["measures"]["band_21_db"]["by_rate"]["16000"]["upper_hz"], 8000)
                self.assertEqual(result["measures"]["band_21_db"]["by_rate"]["48000"]["upper_hz"], 9500)
                self.assertIn("per_rate_only", result["measures"]["band_21_db"])
                self.assertNotIn("per_rate_only", result["measures"]["band_20_db"])
            # A rule on such a band is judged at each rate.
            for Fs in rates:
                self.assertIn(f"band_{target}_db_delta < 100: band_{target}_db at {Fs} Hz mean_delta is", r.stderr)
            # Holm over the pooled bands overall, and over the bands within each rate.
            for found in [pooled_p] + list(rate_p.values()):
                for (entry, _), adjusted in zip(found, holm([p for _, p in found])):
                    self.assertAlmostEqual(entry["p_holm"], adjusted, delta=1e-9 * adjusted + 1e-15)
            snr = np.array([y.snr - x.snr for x, y in zip(base, cand)])
            self.check_figures("weighted_snr", result["measures"]["weighted_snr"], snr, list(snr), "weighted_snr")
            # The console and Markdown tables show such a band once per rate.
            md = os.path.join(self.dir, "mixed.md")
            r = run("compare", a, b_path, "--markdown", md, "--resamples", 200)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(md) as f:
                markdown = f.read()
            for Fs in rates:
                self.assertIn(f"| `band_{target}_db` at {Fs} Hz |", markdown)
                self.assertIn(f"at {Fs} Hz only", r.stdout)
            self.assertIn("| `band_0_db` | 0-100 Hz |" if kind == "csv" else "| `band_0_db` | 0-4000 Hz |", markdown)

    def test_csv_against_jsonl_and_the_same_bytes_every_run(self):
        base, cand = pair_tables(20, "random", seed=11)
        a, b, c = (os.path.join(self.dir, x) for x in ("a.csv", "a.jsonl", "b.csv"))
        write_csv(a, base)
        write_jsonl(b, base)
        write_csv(c, cand)
        outputs = []
        for i, jobs in enumerate((1, 5)):  # any number of threads: the same bytes
            out, md = os.path.join(self.dir, f"{i}.json"), os.path.join(self.dir, f"{i}.md")
            r = run("compare", a, c, "--json", out, "--markdown", md, "-j", jobs, "--group-by", 1)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(out, "rb") as f, open(md, "rb") as g:
                outputs.append((f.read(), g.read(), r.stdout))
        self.assertEqual(outputs[0], outputs[1])
        other = os.path.join(self.dir, "seed.json")
        run("compare", a, c, "--json", other, "--seed", 2, "--group-by", 1)
        with open(other, "rb") as f:
            self.assertNotEqual(f.read(), outputs[0][0], "the seed is not used")
        # The JSON lines table holds the same values: a comparison with its CSV is all zeros.
        result_path = os.path.join(self.dir, "self.json")
        r = run("compare", a, b, "--json", result_path, "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(result_path) as f:
            result = json.load(f)
        for name, m in result["measures"].items():
            self.assertEqual((m["mean_delta"], m["ci_low"], m["ci_high"], m["p_value"], m["losses"], m["wins"]),
                             (0.0, 0.0, 0.0, 1.0, 0, 0), name)
        self.assertEqual(result["measures"]["band_1_db"]["lower_hz"], 4000.0)

    def test_pairs_in_one_table_only_and_failed_pairs(self):
        base, cand = pair_tables(6, "random", seed=5)
        base[1] = Row(base[1].id, error="no processed file proc/x.wav")
        result = self.compare(base[:5], cand[1:] + [Row("extra.wav", 1, 1, 1)])
        pairs = result["pairs"]
        self.assertEqual(pairs["only_in_baseline"], [base[0].id])
        self.assertEqual(pairs["only_in_candidate"], [cand[5].id, "extra.wav"])
        self.assertEqual(pairs["failed"], [{"id": base[1].id, "table": "baseline",
                                            "error": "no processed file proc/x.wav"}])
        self.assertEqual((pairs["matched"], pairs["measured_in_both"]), (4, 3))
        self.assertEqual(result["measures"]["weighted_snr"]["n"], 3)
        # A difference that is not finite (both infinite) leaves the pair out of that measure only.
        base[2].snr = cand[2].snr = float("inf")
        result = self.compare(base[:5], cand[1:])
        self.assertEqual((result["measures"]["weighted_snr"]["n"], result["measures"]["lsd_bin_mean"]["n"]), (2, 3))


class CompareGate(unittest.TestCase):
    """--fail-if: status 0 when no rule fires, 1 naming the rule and the figure, 2 for a refused rule."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="bandlvl-gate-")
        self.dir = self._dir.name
        rows = [Row(f"p{i}.wav", 5 + i % 7, 10 + i % 3, 8, bands={0: -1.0 - i % 4, 1: -3.0}) for i in range(30)]
        worse = [Row(r.id, r.snr - 1.0, r.lsd_bin + 0.5, r.lsd_band, bands={0: r.bands[0], 1: r.bands[1] - 2.0})
                 for r in rows]
        self.base, self.worse = (os.path.join(self.dir, x) for x in ("base.csv", "worse.csv"))
        write_csv(self.base, rows)
        write_csv(self.worse, worse)

    def tearDown(self):
        self._dir.cleanup()

    def test_gate(self):
        cases = [  # candidate, rules, status, texts on standard error
            ("base", ["snr_mean_delta < 0", "any_band_db_delta_ci_high > 0", "lsd_bin_mean_delta > 0",
                      "band_1_db_delta_ci_low<0"], 0, []),
            ("worse", ["snr_mean_delta > -0.5"], 0, []),
            ("worse", ["snr_mean_delta < -0.5"], 1, ["--fail-if snr_mean_delta < -0.5: weighted_snr mean_delta is -1 (30 pairs)"]),
            ("worse", ["snr_mean_delta_ci_high < 0", "lsd_bin_mean_delta_ci_low > 0.4"], 1,
             ["snr_mean_delta_ci_high < 0", "lsd_bin_mean_delta_ci_low > 0.4"]),
            ("worse", ["any_band_db_delta < -1"], 1, ["any_band_db_delta < -1: band_1_db"]),
            ("worse", ["band_0_db_delta < -0.001", "lsd_band_mean_delta > 0"], 0, []),
            ("worse", ["snr_mean_delta <= 1"], 2, ["--fail-if 'snr_mean_delta <= 1'"]),
            ("worse", ["snr_mean < 1"], 2, ["is not a figure"]),
            ("worse", ["snr_mean_delta < one"], 2, ["'one' is not a number"]),
            ("worse", ["band_25_db_delta < 0"], 2, ["band index"]),
            ("worse", ["band_3_db_delta < 0"], 2, ["the tables have no band_3_db"]),
        ]
        for candidate, rules, status, texts in cases:
            with self.subTest(rules=rules):
                args = ["compare", self.base, os.path.join(self.dir, candidate + ".csv"), "-q", "--resamples", 500]
                for rule in rules:
                    args += ["--fail-if", rule]
                r = run(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                for text in texts:
                    self.assertIn(text, r.stderr)
                if status == 0:
                    self.assertEqual(r.stderr, "")

    def test_an_output_not_written_is_a_failure(self):
        r = run("compare", self.base, self.base, "-q", "--json", os.path.join(self.dir, "no", "such", "c.json"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot write", r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["base.csv", "worse.csv"])

    def test_tables_measured_differently_are_refused(self):
        other = os.path.join(self.dir, "other.csv")
        write_csv(other, [Row("p0.wav", 1, 1, 1, bands={0: -1.0})], n_bands=25)
        r = run("compare", self.base, other)
        self.assertEqual(r.returncode, 2)
        self.assertIn("band set size: 4 in the baseline, 25 in the candidate", r.stderr)
        a, b = os.path.join(self.dir, "a.jsonl"), os.path.join(self.dir, "b.jsonl")
        write_jsonl(a, [Row("p0.wav", 1, 1, 1, bands={0: -1.0})])
        write_jsonl(b, [Row("p0.wav", 1, 1, 1, bands={0: -1.0}, Fs=8000)])
        r = run("compare", a, b)
        self.assertEqual(r.returncode, 2)
        self.assertIn("Fs of pair p0.wav: 16000 in the baseline, 8000 in the candidate", r.stderr)
        r = run("compare", self.base, os.path.join(self.dir, "missing.csv"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("missing.csv", r.stderr)


class CompareFolders(unittest.TestCase):
    """Two systems' folders measured on the spot against one reference folder: the same
    figures as comparing the tables of two runs, the measured tables kept with --table-dir."""

    def test_folders_measured_on_the_spot(self):
        from corpus_fixtures import make_folder_corpus, write_pcm
        import array
        with tempfile.TemporaryDirectory(prefix="bandlvl-compare-folders-") as root:
            names = make_folder_corpus(root, pairs=9, seconds=0.4, Fs=16000, sound=False)
            for name in names:  # the second system: the first at half the amplitude
                with open(os.path.join(root, "processed", name), "rb") as f:
                    samples = array.array("h", f.read())
                if sys.byteorder != "little":
                    samples.byteswap()
                write_pcm(os.path.join(root, "second", name), [x // 2 for x in samples])
            j = lambda *p: os.path.join(root, *p)  # noqa: E731
            for system in ("processed", "second"):
                r = run("--reference-dir", j("reference"), "--processed-dir", j(system), "-r", 16000, "-k", 0,
                        "--jsonl", j(system + ".jsonl"), "-q")
                self.assertEqual(r.returncode, 0, r.stderr)
            r = run("compare", j("processed.jsonl"), j("second.jsonl"), "--json", j("tables.json"), "-q")
            self.assertEqual(r.returncode, 0, r.stderr)
            os.mkdir(j("kept"))
            r = run("compare", "--reference-dir", j("reference"), j("processed"), j("second"), "--json",
                    j("folders.json"), "--table-dir", j("kept"), "-q", "--", "-r", 16000, "-k", 0)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(j("tables.json")) as f, open(j("folders.json")) as g:
                tables, folders = json.load(f), json.load(g)
            self.assertEqual(folders["measures"], tables["measures"])
            self.assertEqual(folders["pairs"]["measured_in_both"], len(names))
            self.assertLess(folders["measures"]["band_0_db"]["mean_delta"], -5.0)
            if SCIPY is None:  # the figures of real measured tables against scipy.stats too
                with open(j("processed.jsonl")) as f, open(j("second.jsonl")) as g:
                    pairs = [(json.loads(a), json.loads(b)) for a, b in zip(f, g)]
                for name in ("weighted_snr", "lsd_bin_mean"):
                    d = np.array([single(b[name]) - single(a[name]) for a, b in pairs])
                    got = folders["measures"][name]
                    self.assertEqual(got["mean_delta"], math.fsum(d) / len(d))
                    self.assertEqual(got["median_delta"], float(np.median(d)))
                    self.assertAlmostEqual(got["p_value"], expected_p(d), delta=1e-9 * expected_p(d))
            for kept, direct in (("baseline.jsonl", "processed.jsonl"), ("candidate.jsonl", "second.jsonl")):
                with open(j("kept", kept), "rb") as f, open(j(direct), "rb") as g:
                    self.assertEqual(f.read(), g.read(), kept)
            # Refused: a rate outside the four, a pass-through option that would split the run, a
            # --table-dir that holds tables already.
            for extra, text in ((["--", "-r", 12345], "--rate"), (["--", "--shard", "0/2"], "--shard"),
                                (["--table-dir", j("kept")], "exists")):
                r = run("compare", "--reference-dir", j("reference"), j("processed"), j("second"), "-q", *extra)
                self.assertEqual(r.returncode, 2, extra)
                self.assertIn(text, r.stderr)


def tearDownModule():
    if seen["cases"]:
        print(f"\nscipy check: {seen['cases']} figure sets; interval ends within "
              f"{seen['ci_in_standard_errors']:.4f} standard errors of the mean of scipy.stats.bootstrap's; "
              f"p-values within {seen['p_relative']:.2e} relative of scipy.stats.wilcoxon's", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
