"""Delays of arrays: estimate_delay finds the lag, the peak and the verdict that
the command line's --align finds in the same samples as files, and
measure(align=) measures as --align does."""

import json
import struct
import subprocess

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (python3-numpy)")
bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

from support import assert_matches_record, binary, noise_bursts, python_words, write_pcm

FS = 16000


def shifted(x, delay):
    """x made late by delay samples (zeros before it), or early for a negative delay."""
    return np.concatenate([np.zeros(delay, np.int16), x]) if delay >= 0 else x[-delay:]


def late_copy(seed, delay, smooth=1):
    ref = noise_bursts(FS, 1.5, seed, smooth)
    out = (shifted(ref, delay) * 0.5).astype(np.int16)
    return ref, out


# name: (reference and processed, max_ms, the verdict expected)
CASES = {
    "late_10_ms": (lambda: late_copy(31, 160), 500, "ok"),
    "early_37_samples": (lambda: late_copy(32, -37), 500, "ok"),
    "late_within_a_short_range": (lambda: late_copy(33, 100), 10, "ok"),
    "unrelated_pair": (lambda: (noise_bursts(FS, 1.5, 34), noise_bursts(FS, 1.5, 35)), 500, "weak_peak"),
    "peak_beyond_the_range": (lambda: late_copy(36, 400, smooth=1000), 10, "peak_at_edge"),
    "silent_processed": (lambda: (noise_bursts(FS, 1.5, 37), np.zeros(FS, np.int16)), 500, "silent_processed"),
}


def cli_align(folder, ref, out, max_ms):
    """The command line's --align on the arrays as files: (JSON record or
    None, the reason of a refused estimate or None)."""
    r, o = write_pcm(folder / "r.pcm", ref), write_pcm(folder / "o.pcm", out)
    json_path = folder / "run.jsonl"
    json_path.unlink(missing_ok=True)
    run = subprocess.run([binary(), "-i", r, "-o", o, "-t", str(folder / "t.txt"), "-r", str(FS), "-k", "0",
                          "--align", str(max_ms), "--json", str(json_path), "--quiet"],
                         capture_output=True, text=True, cwd=folder)
    if run.returncode == 0:
        return json.loads(json_path.read_text()), None
    line = [x for x in run.stderr.splitlines() if x.strip()][-1]
    prefix = f"Error estimating the delay of {o} against {r}: "
    suffix = "; give the delay with --delay N !!"
    assert line.startswith(prefix) and line.endswith(suffix), line
    return None, line[len(prefix):-len(suffix)]


@pytest.mark.parametrize("name", CASES)
def test_estimate_delay_agrees_with_align(name, tmp_path):
    make, max_ms, verdict = CASES[name]
    ref, out = make()
    record, reason = cli_align(tmp_path, ref, out, max_ms)
    found = bandlvl.estimate_delay(ref, out, FS, max_ms)
    assert found.status == verdict
    assert found.trusted == (verdict == "ok") == (record is not None)
    assert 0 < found.max_lag <= max_ms * FS / 1000
    if record is not None:
        assert found.reason is None
        assert found.delay_samples == record["delay_samples"]
        assert struct.pack("<d", found.peak) == struct.pack("<d", record["delay_peak"])
        result = bandlvl.measure(ref, out, FS, band_set=0, align=max_ms)
        assert_matches_record(result, record)
        assert result.delay_peak == found.peak
        # float copies give the same estimate
        assert repr(bandlvl.estimate_delay(ref / 32768, out.astype(np.float32) / 32768, FS, max_ms)) == repr(found)
    else:
        assert found.reason == reason
        with pytest.raises(ValueError) as refused:
            bandlvl.measure(ref, out, FS, band_set=0, align=max_ms)
        assert str(refused.value) == python_words(
            f"Error estimating the delay of processed against reference: {reason}; give the delay with --delay N !!")


def test_estimates_in_memory_and_from_files_are_the_same_bits(tmp_path):
    """The command line reads a file's leading part in pieces; an array is held
    whole: the estimate's lag, peaks and lags searched are the same."""
    ref, out = late_copy(38, 251)
    for max_ms in (20, 500, 5000):
        found = bandlvl.estimate_delay(ref, out, FS, max_ms)
        again = bandlvl.estimate_delay(list(ref), out.astype(np.int32), FS, max_ms=max_ms)
        assert (found.delay_samples, found.peak, found.second_delay_samples, found.second_peak, found.max_lag) == \
            (again.delay_samples, again.peak, again.second_delay_samples, again.second_peak, again.max_lag)


@pytest.mark.parametrize("arguments,kind,message", [
    (dict(max_ms=0), ValueError, "^the search range must lie above 0 and at most 5000 ms, not 0 ms$"),
    (dict(max_ms=6000), ValueError, "^the search range must lie above 0 and at most 5000 ms, not 6000 ms$"),
    (dict(max_ms="500"), TypeError, "^max_ms must be a number of milliseconds, not str$"),
    (dict(fs=-1), ValueError, "^the sampling frequency must lie above 0 and at most 1000000 Hz, not -1$"),
])
def test_estimate_delay_refuses_its_settings(arguments, kind, message):
    ref, out = late_copy(39, 10)
    arguments = {"fs": FS, **arguments}
    with pytest.raises(kind, match=message):
        bandlvl.estimate_delay(ref, out, **arguments)


def test_align_on_arrays_refuses_what_align_on_files_refuses():
    ref, out = late_copy(40, 10)
    with pytest.raises(ValueError, match="^delay and align cannot both be given$"):
        bandlvl.measure(ref, out, FS, delay=3, align=500)
    with pytest.raises(ValueError, match="^Error in align: the search range must lie above 0 and at most 5000 ms"):
        bandlvl.measure(ref, out, FS, align=6000)
    with pytest.raises(ValueError, match="^Fs is 8001 Hz"):
        bandlvl.measure(ref, out, 8001, align=500)
