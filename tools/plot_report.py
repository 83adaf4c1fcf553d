#!/usr/bin/env python3
"""Draws one bandlvl run as a PNG.

Reads a run's JSON line (written with --json) and its per-frame CSV (written
with --frames) and draws two panels:

  top     the energy ratio Out/In of every band of the per-band report, in dB,
          one bar per band, with the band edges in Hz on the axis;
  bottom  over time, the frame SNR and the two frame log-spectral distances of
          the measured frames, with the VAD-active frames shaded and the frames
          the mask skipped hatched.

    /usr/bin/python3 tools/plot_report.py --json run.json --frames frames.csv -o run.png

A JSON file may hold many runs, one per line; the last one is drawn unless
--run picks another (0 is the first line, -1 the last). Every failure to read
an input or write the picture ends with one line on stderr and status 1;
a refused command line ends with status 2.

Needs only the standard library and matplotlib (Debian: python3-matplotlib).
"""

import argparse
import csv
import importlib.util
import json
import math
import os
import sys

PROG = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "plot_report.py"

FRAME_COLUMNS = ("frame", "start_s", "vad_flag", "mask_flag", "measured",
                 "frame_level", "frame_snr", "frame_lsd_bin", "frame_lsd_band")


class InputError(Exception):
    """A problem with an input or output file; ends the script with status 1."""


def fail(message):
    print(f"{PROG}: error: {message}", file=sys.stderr)
    sys.exit(1)


def warn(message):
    print(f"{PROG}: warning: {message}", file=sys.stderr)


def read_text(path, what):
    try:
        with open(path, encoding="utf-8", newline="") as f:
            return f.read()
    except (OSError, UnicodeDecodeError) as e:
        reason = e.strerror if isinstance(e, OSError) and e.strerror else str(e)
        raise InputError(f"cannot read {what} {path}: {reason}") from None


def finite_or_none(value):
    """A JSON number as a float, or None for null, a missing key or a non-number."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    value = float(value)
    return value if math.isfinite(value) else None


# ---------------------------------------------------------------------------
# The JSON line


def load_run(path, run_index):
    """The run_index-th non-blank line of the JSON Lines file, parsed."""
    text = read_text(path, "JSON file")
    # Line numbers are kept for the messages.
    lines = [(n, line) for n, line in enumerate(text.splitlines(), 1) if line.strip()]
    if not lines:
        raise InputError(f"JSON file {path} holds no runs (it is empty)")
    if not -len(lines) <= run_index < len(lines):
        raise InputError(f"--run {run_index} is out of range: {path} holds {len(lines)} "
                         f"run{'s' if len(lines) != 1 else ''} "
                         f"(0..{len(lines) - 1}, or -{len(lines)}..-1 from the end)")
    line_number, line = lines[run_index]
    try:
        run = json.loads(line)
    except json.JSONDecodeError as e:
        raise InputError(f"{path} line {line_number} is not valid JSON: {e.msg}") from None
    if not isinstance(run, dict) or not isinstance(run.get("bands"), list):
        raise InputError(f"{path} line {line_number} is not a bandlvl run (no band list)")
    for band in run["bands"]:
        if not isinstance(band, dict):
            raise InputError(f"{path} line {line_number} has a band that is not an object")
    return run


# ---------------------------------------------------------------------------
# The frames CSV


def parse_float(text, path, line_number, column):
    """An optional float field: None when empty or not finite (nan, inf)."""
    if text == "":
        return None
    try:
        value = float(text)
    except ValueError:
        raise InputError(f"{path} line {line_number}: {column} is not a number: {text!r}") from None
    return value if math.isfinite(value) else None


def parse_int(text, path, line_number, column):
    try:
        return int(text)
    except ValueError:
        raise InputError(f"{path} line {line_number}: {column} is not an integer: {text!r}") from None


def load_frames(path):
    """The frames as a list of dicts with the CSV's columns, typed."""
    rows = list(csv.reader(read_text(path, "frames file").splitlines()))
    if not rows:
        raise InputError(f"frames file {path} is empty (no header line)")
    header = [name.strip() for name in rows[0]]
    missing = [name for name in FRAME_COLUMNS if name not in header]
    if missing:
        raise InputError(f"{path} is not a bandlvl frames file: no column {', '.join(missing)}")
    col = {name: header.index(name) for name in FRAME_COLUMNS}
    frames = []
    for line_number, row in enumerate(rows[1:], 2):
        if not row:
            continue
        if len(row) < len(header):
            raise InputError(f"{path} line {line_number} has {len(row)} fields, "
                             f"the header {len(header)}")
        frame = {
            "frame": parse_int(row[col["frame"]], path, line_number, "frame"),
            "vad_flag": parse_int(row[col["vad_flag"]], path, line_number, "vad_flag"),
            "mask_flag": parse_int(row[col["mask_flag"]], path, line_number, "mask_flag"),
            "measured": parse_int(row[col["measured"]], path, line_number, "measured") != 0,
        }
        start_s = parse_float(row[col["start_s"]], path, line_number, "start_s")
        if start_s is None:
            raise InputError(f"{path} line {line_number}: start_s is empty")
        frame["start_s"] = start_s
        for name in ("frame_level", "frame_snr", "frame_lsd_bin", "frame_lsd_band"):
            value = parse_float(row[col[name]], path, line_number, name)
            frame[name] = value if frame["measured"] else None
        frames.append(frame)
    return frames


# ---------------------------------------------------------------------------
# Geometry helpers (no matplotlib)


def frame_duration(run, frames):
    """Seconds per frame: l_frame/Fs from the run, else the step of start_s."""
    l_frame, fs = finite_or_none(run.get("l_frame")), finite_or_none(run.get("Fs"))
    if l_frame and fs and l_frame > 0 and fs > 0:
        return l_frame / fs
    steps = sorted(b["start_s"] - a["start_s"] for a, b in zip(frames, frames[1:]))
    steps = [s for s in steps if s > 0]
    return steps[len(steps) // 2] if steps else 0.0


def merged_runs(frames, selected, duration):
    """(start, end) times of the runs of consecutive frames for which
    selected(frame) holds; a run ends one frame after its last frame starts."""
    spans = []
    begin = previous = None
    for frame in frames:
        if selected(frame):
            if begin is None:
                begin = frame
            previous = frame
        elif begin is not None:
            spans.append((begin["start_s"], previous["start_s"] + duration))
            begin = None
    if begin is not None:
        spans.append((begin["start_s"], previous["start_s"] + duration))
    return spans


def series(frames, name):
    """Values of one measure with NaN at unmeasured frames, which breaks the
    drawn line there, and the indices of points with no neighbour to join."""
    values = [frame[name] if frame[name] is not None else math.nan for frame in frames]
    lone = [i for i, v in enumerate(values)
            if not math.isnan(v)
            and (i == 0 or math.isnan(values[i - 1]))
            and (i == len(values) - 1 or math.isnan(values[i + 1]))]
    return values, lone


def hz_label(value):
    if value is None:
        return "?"
    return f"{value:.0f}" if value == int(value) else f"{value:.1f}"


def boundary_labels(bands):
    """Tick labels for the len(bands)+1 boundaries between the bars: the edge
    shared by two neighbouring bands, or both edges when they differ."""
    lowers = [finite_or_none(b.get("lower_hz")) for b in bands]
    uppers = [finite_or_none(b.get("upper_hz")) for b in bands]
    labels = [hz_label(lowers[0])]
    for i in range(len(bands) - 1):
        if uppers[i] == lowers[i + 1]:
            labels.append(hz_label(uppers[i]))
        else:
            labels.append(f"{hz_label(uppers[i])}|{hz_label(lowers[i + 1])}")
    labels.append(hz_label(uppers[-1]))
    return labels


def default_title(run):
    reference = run.get("reference") or "?"
    evaluated = run.get("evaluated") or "?"
    fs = finite_or_none(run.get("Fs"))
    parts = [f"{evaluated} against {reference}"]
    if fs is not None:
        parts.append(f"{fs:g} Hz")
    if isinstance(run.get("band_set"), int):
        parts.append(f"band set {run['band_set']}")
    return "bandlvl: " + ", ".join(parts)


def db_label(text, what, value):
    """A legend label with the run's overall value, when there is one."""
    return f"{text} ({what} {value:.2f} dB)" if value is not None else text


# ---------------------------------------------------------------------------
# Drawing


def draw_bands(ax, run):
    bands = run["bands"]
    only_active = run.get("vad") is not None
    ax.set_title("Energy ratio Out/In per band, "
                 + ("VAD-active frames only" if only_active else "all measured frames"),
                 fontsize=11)
    ax.set_ylabel("ratio (dB)")
    band_set = run.get("band_set")
    ax.set_xlabel("band edges (Hz)" + (f", band set {band_set}" if isinstance(band_set, int) else ""))
    if not bands:
        ax.text(0.5, 0.5, "no bands in the per-band report", transform=ax.transAxes,
                ha="center", va="center", color="0.4")
        ax.set_xticks([])
        ax.set_yticks([])
        return

    # One slot per band; the ticks sit on the slot boundaries, at the edges.
    ratios = [finite_or_none(b.get("ratio_db")) for b in bands]
    drawn = [(i, r) for i, r in enumerate(ratios) if r is not None]
    colors = ["tab:blue" if r <= 0 else "tab:orange" for _, r in drawn]
    ax.bar([i + 0.5 for i, _ in drawn], [r for _, r in drawn], width=0.86,
           color=colors, edgecolor="black", linewidth=0.5, zorder=2)
    ax.axhline(0.0, color="black", linewidth=0.8, zorder=3)
    ax.set_xlim(0, len(bands))
    ax.set_xticks(range(len(bands) + 1))
    ax.set_xticklabels(boundary_labels(bands), rotation=90, fontsize=8)
    ax.grid(axis="y", color="0.85", zorder=0)

    low = min([r for _, r in drawn] + [0.0])
    high = max([r for _, r in drawn] + [0.0])
    pad = 0.12 * (high - low) if high > low else 1.0
    ax.set_ylim(low - pad, high + pad)
    # The band index at the end of each bar; "null" where no value was computed.
    for i, (band, ratio) in enumerate(zip(bands, ratios)):
        index = band.get("band")
        text = str(index) if isinstance(index, int) else "?"
        if ratio is None:
            ax.text(i + 0.5, 0.0, f"{text}\nnull", ha="center", va="bottom",
                    fontsize=7, color="0.4")
        else:
            ax.text(i + 0.5, ratio + (0.02 if ratio > 0 else -0.02) * (high - low + pad),
                    text, ha="center", va="bottom" if ratio > 0 else "top", fontsize=7)


def frame_legend(ax, handles):
    """One row above the panel, clear of the curves."""
    if handles:
        ax.legend(handles=handles, loc="lower center", bbox_to_anchor=(0.5, 1.0),
                  ncol=len(handles), fontsize=8, frameon=False)


def draw_frames(ax, run, frames):
    from matplotlib.patches import Patch

    ax.set_xlabel("time (s)")
    ax.set_ylabel("frame SNR (dB)", color="tab:green")
    ax.tick_params(axis="y", labelcolor="tab:green")
    if not frames:
        ax.text(0.5, 0.5, "no frames in the frames file", transform=ax.transAxes,
                ha="center", va="center", color="0.4")
        ax.set_yticks([])
        return

    duration = frame_duration(run, frames)
    # Each frame spans start_s .. start_s + duration, shaded so; its values are
    # drawn at the middle of that span.
    times = [f["start_s"] + duration / 2 for f in frames]
    ax.set_xlim(frames[0]["start_s"], frames[-1]["start_s"] + (duration if duration > 0 else 1e-3))
    handles = []

    # Without a VAD file every frame counts as active: nothing worth shading.
    if run.get("vad") is not None:
        for begin, end in merged_runs(frames, lambda f: f["vad_flag"] != 0, duration):
            ax.axvspan(begin, end, color="gold", alpha=0.25, linewidth=0, zorder=0)
        handles.append(Patch(facecolor="gold", alpha=0.25, label="VAD active"))
    skipped = merged_runs(frames, lambda f: not f["measured"], duration)
    for begin, end in skipped:
        ax.axvspan(begin, end, facecolor="none", edgecolor="0.6", hatch="//",
                   linewidth=0, zorder=0)
    if skipped:
        handles.append(Patch(facecolor="none", edgecolor="0.6", hatch="//", label="not measured"))

    if not any(f["measured"] for f in frames):
        ax.text(0.5, 0.5, "no measured frames", transform=ax.transAxes,
                ha="center", va="center", color="0.4")
        ax.set_yticks([])
        frame_legend(ax, handles)
        return

    lsd_ax = ax.twinx()
    lines = []
    lsd_ax.set_ylabel("log-spectral distance (dB)")
    curves = (
        (ax, "frame_snr", "tab:green",
         db_label("frame SNR", "weighted", finite_or_none(run.get("weighted_snr")))),
        (lsd_ax, "frame_lsd_bin", "tab:red",
         db_label("LSD per bin", "mean", finite_or_none(run.get("lsd_bin_mean")))),
        (lsd_ax, "frame_lsd_band", "tab:purple",
         db_label("LSD per band", "mean", finite_or_none(run.get("lsd_band_mean")))),
    )
    for axis, name, color, label in curves:
        values, lone = series(frames, name)
        (line,) = axis.plot(times, values, color=color, linewidth=1.0, label=label, zorder=2)
        if lone:
            axis.plot([times[i] for i in lone], [values[i] for i in lone], linestyle="none",
                      marker="o", markersize=3, color=color, zorder=2)
        lines.append(line)
    frame_legend(lsd_ax, lines + handles)


def plot(run, frames, out_path, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (band_ax, frame_ax) = plt.subplots(2, 1, figsize=(11, 8.5),
                                            gridspec_kw={"height_ratios": [1, 1]})
    fig.suptitle(title if title is not None else default_title(run), fontsize=12)
    draw_bands(band_ax, run)
    draw_frames(frame_ax, run, frames)
    fig.tight_layout()
    try:
        fig.savefig(out_path, format="png", dpi=100)
    except OSError as e:
        raise InputError(f"cannot write {out_path}: {e.strerror or e}") from None
    finally:
        plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Draw one bandlvl run (its --json line and --frames CSV) as a PNG.")
    parser.add_argument("--json", required=True, metavar="FILE",
                        help="JSON Lines file written with bandlvl --json")
    parser.add_argument("--frames", required=True, metavar="FILE",
                        help="per-frame CSV written with bandlvl --frames")
    parser.add_argument("-o", "--output", required=True, metavar="PNG", help="picture to write")
    parser.add_argument("--run", type=int, default=-1, metavar="N",
                        help="which line of the JSON file: 0 the first, -1 the last (default)")
    parser.add_argument("--title", help="title of the picture (default: the file names)")
    args = parser.parse_args(argv)

    try:
        run = load_run(args.json, args.run)
        frames = load_frames(args.frames)
        frames_read = run.get("frames_read")
        if isinstance(frames_read, int) and frames_read != len(frames):
            warn(f"{args.frames} holds {len(frames)} frames but the run read {frames_read}; "
                 f"are they from the same run?")
        if importlib.util.find_spec("matplotlib") is None:
            raise InputError("matplotlib is not installed (Debian: python3-matplotlib)")
        plot(run, frames, args.output, args.title)
    except InputError as e:
        fail(str(e))
    return 0


if __name__ == "__main__":
    sys.exit(main())
