"""Generated corpus tables for the compare and report tests: CSV and JSON lines files with
the columns and records bandlvl-corpus writes, holding chosen values."""

import json
import struct

FIXED = ["id", "reference", "processed", "vad", "status", "error", "Fs", "frames_read", "frames_measured",
         "vad_active_frames", "weighted_snr", "lsd_bin_mean", "lsd_band_mean"]
# Upper band edges of band set 1 (the default set) in Hz.
SET_1_EDGES = [4000.0, 8000.0, 16000.0, 40000.0]


def single(value):
    """The value rounded to single precision, as the table's three values are."""
    return struct.unpack("<f", struct.pack("<f", float(value)))[0]


def band_hz(k, Fs):
    edges = [min(e, Fs / 2) for e in SET_1_EDGES]
    return (0.0 if k == 0 else edges[k - 1]), edges[k]


class Row:
    """One pair: id, ok or the error, Fs, the three values and the band ratios by index."""

    def __init__(self, id, snr=0.0, lsd_bin=0.0, lsd_band=0.0, bands=None, Fs=16000, error=None):
        self.id, self.Fs, self.error = id, Fs, error
        self.snr, self.lsd_bin, self.lsd_band = single(snr), single(lsd_bin), single(lsd_band)
        self.bands = dict(bands or {})

    @property
    def ok(self):
        return self.error is None


def csv_field(text):
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def write_csv(path, rows, n_bands=4, delay=False):
    header = list(FIXED) + (["delay_samples", "delay_peak"] if delay else [])
    header += [f"band_{k}_db" for k in range(n_bands)]
    header += [f"band_{k}_{s}" for k in range(n_bands) for s in ("sum_ref", "sum_eval")]
    with open(path, "w", newline="") as f:
        f.write(",".join(header) + "\n")
        for r in rows:
            fields = [r.id, "ref/" + r.id, "proc/" + r.id, ""]
            if not r.ok:
                fields += ["error", r.error] + [""] * (len(header) - 6)
            else:
                fields += ["ok", "", "%.9g" % r.Fs, "100", "100", "0", "%.9g" % r.snr, "%.9g" % r.lsd_bin,
                           "%.9g" % r.lsd_band]
                if delay:
                    fields += ["0", ""]
                fields += [repr(float(r.bands[k])) if k in r.bands else "" for k in range(n_bands)]
                for k in range(n_bands):
                    fields += ["1.0", "1.0"] if k in r.bands else ["", ""]
            f.write(",".join(csv_field(x) for x in fields) + "\n")


def write_jsonl(path, rows, band_set=1):
    with open(path, "w") as f:
        for r in rows:
            if not r.ok:
                record = {"id": r.id, "status": "error", "error": r.error, "reference": "ref/" + r.id,
                          "evaluated": "proc/" + r.id, "vad": None, "mask": None}
            else:
                record = {"id": r.id, "status": "ok", "version": "1.0.0", "reference": "ref/" + r.id,
                          "evaluated": "proc/" + r.id, "vad": None, "mask": None, "results": None, "Fs": r.Fs,
                          "l_frame": int(r.Fs // 50), "l_fft": int(r.Fs // 50), "n_fft": 512, "band_set": band_set,
                          "start_band": 0, "stop_band": 24, "compact_output": False, "frames_read": 100,
                          "frames_measured": 100, "vad_active_frames": 0, "weighted_snr": r.snr,
                          "lsd_bin_mean": r.lsd_bin, "lsd_band_mean": r.lsd_band,
                          "bands": [{"band": k, "lower_hz": band_hz(k, r.Fs)[0], "upper_hz": band_hz(k, r.Fs)[1],
                                     "ratio_db": v, "ratio_percent": 0.0, "sum_ref": 1.0, "sum_eval": 1.0}
                                    for k, v in sorted(r.bands.items())]}
            f.write(json.dumps(record) + "\n")
