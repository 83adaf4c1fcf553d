#!/usr/bin/env python3
"""Draws a bandlvl-corpus table as a PNG.

Reads the CSV table that bandlvl-corpus writes with --csv and draws, over the
pairs that were measured:

  top     the distribution of each of the three values (weighted segmental SNR,
          bin-averaged and band-averaged log-spectral distance, dB) as a histogram,
          with the median marked;
  bottom  per rate (one panel each: a band has other edges at another rate, so bands
          of different rates are never pooled) and per band, labelled with its edges
          in Hz (the table's band_edges_hz), the spread of the per-file energy ratios
          Out/In in dB as a box plot (median, quartiles, whiskers at 1.5 IQR,
          outliers), with the pooled ratio of the summed band sums marked as a diamond.

    /usr/bin/python3 tools/plot_corpus.py table.csv -o corpus.png

Every failure to read the table or write the picture ends with one line on stderr
and status 1; a refused command line ends with status 2.

Needs only the standard library and matplotlib (Debian: python3-matplotlib).
"""

import argparse
import csv
import math
import os
import struct
import sys

PROG = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "plot_corpus.py"
VALUES = (("weighted_snr", "weighted segmental SNR (dB)"),
          ("lsd_bin_mean", "log-spectral distance, bins (dB)"),
          ("lsd_band_mean", "log-spectral distance, bands (dB)"))


class InputError(Exception):
    """A problem with the table or the picture; ends the script with status 1."""


def number(text):
    """A finite float from a table field, or None (empty, nan, inf, not a number)."""
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if math.isfinite(value) else None


def as_single(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def load_table(path):
    """The header and rows of the table, and the band numbers that it has."""
    try:
        with open(path, encoding="utf-8", newline="") as f:
            rows = list(csv.DictReader(f))
            header = rows and list(rows[0].keys())
    except (OSError, UnicodeDecodeError) as e:
        reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        raise InputError(f"cannot read {path}: {reason}") from None
    except csv.Error as e:
        raise InputError(f"{path} is not a CSV table: {e}") from None
    if not rows:
        raise InputError(f"{path} holds no pairs")
    missing = [name for name in ("id", "status") + tuple(v for v, _ in VALUES) if name not in header]
    if missing:
        raise InputError(f"{path} is not a bandlvl-corpus table: no column {', '.join(missing)}")
    bands = sorted(int(name[5:-3]) for name in header if name.startswith("band_") and name.endswith("_db"))
    return rows, bands


def band_data(measured, bands):
    """Per band: the ratios in dB of the files that have it, and the pooled ratio
    of their summed sums (the quotient rounded to single precision, as a file's)."""
    result = []
    for k in bands:
        ratios, sum_ref, sum_eval = [], 0.0, 0.0
        for row in measured:
            db = number(row.get(f"band_{k}_db", ""))
            if db is None:
                continue
            ratios.append(db)
            sum_ref += number(row.get(f"band_{k}_sum_ref", "")) or 0.0
            sum_eval += number(row.get(f"band_{k}_sum_eval", "")) or 0.0
        if ratios:
            pooled = 10 * math.log10(as_single(sum_eval / sum_ref) + 1e-5) if sum_ref > 0 else None
            result.append((k, ratios, pooled))
    return result


def band_edges(row):
    """The upper band edges in Hz of a row (its band_edges_hz), or None when the
    table has no such column."""
    text = row.get("band_edges_hz")
    if not text:
        return None
    edges = [number(edge) for edge in text.split(";")]
    return None if None in edges else edges


def rate_groups(measured, bands):
    """Per rate (ascending) and per set of band edges within it: (Fs, edges, the
    band_data of its rows). Rows whose edges differ are never pooled."""
    groups = {}
    for row in measured:
        edges = band_edges(row)
        key = (number(row.get("Fs", "")) or 0.0, tuple(edges) if edges else ())
        groups.setdefault(key, []).append(row)
    return [(Fs, list(edges) or None, band_data(rows, bands)) for (Fs, edges), rows in sorted(groups.items())]


def band_label(k, edges):
    """A band's tick label: its number, and its edges when known."""
    if not edges or k >= len(edges):
        return str(k)
    return f"{k}: {edges[k - 1] if k else 0:g}-{edges[k]:g}"


def draw(rows, bands, out, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    measured = [row for row in rows if row["status"] == "ok"]
    if not measured:
        raise InputError("no pair of the table was measured: nothing to draw")
    failed = len(rows) - len(measured)
    fig = plt.figure(figsize=(12, 8))
    grid = fig.add_gridspec(2, 3, height_ratios=(1, 1.3), hspace=0.35, wspace=0.25)
    for i, (name, label) in enumerate(VALUES):
        ax = fig.add_subplot(grid[0, i])
        values = [v for v in (number(row[name]) for row in measured) if v is not None]
        if values:
            ax.hist(values, bins=min(30, max(5, int(math.sqrt(len(values))) + 1)), color="#4c72b0",
                    edgecolor="white")
            median = sorted(values)[len(values) // 2]
            ax.axvline(median, color="#c44e52", linewidth=1.5, label=f"median {median:.2f}")
            ax.legend(fontsize=8, loc="upper right")
        ax.set_xlabel(label)
        ax.set_ylabel("pairs" if i == 0 else "")
    groups = [group for group in rate_groups(measured, bands) if group[2]]
    panels = grid[1, :].subgridspec(1, max(len(groups), 1), wspace=0.15)
    first = None
    for i, (Fs, edges, per_band) in enumerate(groups or [(0.0, None, [])]):
        ax = fig.add_subplot(panels[0, i], sharey=first)
        first = first or ax
        if per_band:
            positions = range(len(per_band))
            ax.boxplot([ratios for _, ratios, _ in per_band], positions=positions, widths=0.6,
                       flierprops={"markersize": 3, "markerfacecolor": "#999999", "markeredgecolor": "#999999"})
            pooled = [(p, v) for p, (_, _, v) in zip(positions, per_band) if v is not None]
            ax.plot([p for p, _ in pooled], [v for _, v in pooled], "D", color="#c44e52", markersize=6,
                    label="pooled ratio of the summed band sums")
            ax.set_xticks(list(positions))
            ax.set_xticklabels([band_label(k, edges) for k, _, _ in per_band],
                               fontsize=7 if edges else None, rotation=90 if edges else 0)
            ax.axhline(0.0, color="#888888", linewidth=0.8)
            ax.set_title(f"Fs = {Fs:g} Hz" + (", other band edges" if i and groups[i - 1][0] == Fs else ""),
                         fontsize=9)
            if i == 0:
                ax.legend(fontsize=8, loc="lower left")
        ax.set_xlabel("band (edges in Hz)" if edges else "band")
        ax.set_ylabel("energy ratio Out/In per file (dB)" if i == 0 else "")
    fig.suptitle(title or f"{len(rows)} pairs: {len(measured)} measured, {failed} failed")
    try:
        fig.savefig(out, dpi=100, bbox_inches="tight")
    except OSError as e:
        raise InputError(f"cannot write {out}: {e.strerror or e}") from None
    finally:
        plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROG, description="Draws a bandlvl-corpus CSV table as a PNG.")
    parser.add_argument("table", help="the CSV table (bandlvl-corpus --csv)")
    parser.add_argument("-o", "--output", required=True, help="the PNG file to write")
    parser.add_argument("--title", help="the picture's title (default: the count of pairs)")
    args = parser.parse_args(argv)
    try:
        rows, bands = load_table(args.table)
        draw(rows, bands, args.output, args.title)
    except InputError as e:
        print(f"{PROG}: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
