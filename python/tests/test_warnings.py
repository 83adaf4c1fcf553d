"""What a measurement notices without stopping: Result.warnings holds the kinds
and texts the command line warns with for the same data, each is issued as a
bandlvl.MeasurementWarning, and the warning filters can make them errors."""

import pickle
import subprocess
import warnings

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (python3-numpy)")
bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

from support import binary, cli_arguments, signal_pair, write_pcm

FS = 16000


def cut(n_ref, n_out, **settings):
    def make():
        ref, out = signal_pair(FS, 1.0, seed=51)
        return ref[:n_ref], out[:n_out], None, settings
    return make


def masked_out():
    ref, out = signal_pair(FS, 0.5, seed=52)
    return ref, out, np.zeros(len(ref), dtype=np.int16), {}


def late(delay):
    def make():
        ref, out = signal_pair(FS, 1.0, seed=53)
        return ref, np.concatenate([np.zeros(delay, np.int16), out]), None, dict(delay=delay)
    return make


# name: (the data, the kinds the command line warns of, in its order)
CASES = {
    "trimmed_by_1024": (cut(16000, 16000 - 1024), ["length_mismatch"]),
    "half_the_length": (cut(16000, 8000), ["length_mismatch"]),
    "shorter_within_a_frame": (cut(16000, 16000 - 300), []),
    "fewer_samples_than_a_frame": (cut(300, 300), ["no_frame_measured"]),
    "one_side_empty": (cut(16000, 0), ["length_mismatch", "no_frame_measured"]),
    "both_empty": (cut(0, 0), ["no_frame_measured"]),
    "raised_window": (cut(16000, 16000, band_set=0, fft_length=40), ["l_fft_raised"]),
    "mask_selects_none": (masked_out, ["no_frame_measured"]),
    "late_by_the_delay_given": (late(500), []),
}


def cli_warnings(folder, ref, out, mask, settings):
    """The command line's warnings for the data as files, each on one line
    without its prefix, in the order printed (the window's on standard output
    comes first: it is found before any frame), and the file names."""
    r, o = write_pcm(folder / "r.pcm", ref), write_pcm(folder / "o.pcm", out)
    m = write_pcm(folder / "m.pcm", mask) if mask is not None else None
    extra = ["--delay", str(settings["delay"])] if "delay" in settings else []
    cli_settings = {k: v for k, v in settings.items() if k != "delay"}
    run = subprocess.run([binary(), "-i", r, "-o", o, "-t", str(folder / "t.txt"),
                          *cli_arguments(dict(cli_settings, fs=FS), mask_path=m), *extra, "--quiet"],
                         capture_output=True, text=True, cwd=folder)
    assert run.returncode == 0, run.stderr
    texts = []
    if "Warning!!: " in run.stdout:
        at = run.stdout.index("Warning!!: ")
        texts.append(" ".join(run.stdout[at + len("Warning!!: "):].split("\n\n")[0].split()))
    prefix = "bandlvl: warning: "
    texts += [line[len(prefix):] for line in run.stderr.splitlines() if line.startswith(prefix)]
    return texts, dict(reference=r, processed=o, mask=m)


def as_arrays(text, paths):
    """A file warning's text for the same data as arrays: named as the arguments."""
    if paths["mask"]:
        text = text.replace(f"the mask file {paths['mask']}", "the mask")
    return text.replace(paths["reference"], "reference").replace(paths["processed"], "processed")


@pytest.mark.parametrize("name", CASES)
def test_warnings_are_the_command_lines(name, tmp_path):
    make, kinds = CASES[name]
    ref, out, mask, settings = make()
    texts, paths = cli_warnings(tmp_path, ref, out, mask, settings)
    assert len(texts) == len(kinds)
    expected = tuple(zip(kinds, texts))
    with warnings.catch_warnings(record=True) as issued:
        warnings.simplefilter("always")
        from_files = bandlvl.measure_files(paths["reference"], paths["processed"], FS, mask=paths["mask"],
                                           **settings)
        from_arrays = bandlvl.measure(ref, out, FS, mask=mask, **settings)
        analyzer = bandlvl.Analyzer(FS, mask=mask is not None, **settings)
        if mask is not None:
            analyzer.feed_mask(mask)
        for at in range(0, max(len(ref), len(out)), 1000):
            analyzer.feed(ref[at:at + 1000], out[at:at + 1000])
        from_analyzer = analyzer.finish()
    assert from_files.warnings == expected
    in_array_words = tuple((kind, as_arrays(text, paths)) for kind, text in expected)
    assert from_arrays.warnings == from_analyzer.warnings == in_array_words
    assert [(w.category, str(w.message)) for w in issued] == \
        [(bandlvl.MeasurementWarning, text) for _, text in expected + in_array_words * 2]
    assert from_arrays.to_dict()["warnings"] == [dict(kind=k, text=t) for k, t in in_array_words]
    assert pickle.loads(pickle.dumps(from_files)).warnings == expected


def test_float_samples_warn_as_float_files_do(tmp_path):
    soundfile = pytest.importorskip("soundfile", reason="soundfile not installed (python3-soundfile)")
    if not bandlvl._sound_files:
        pytest.skip("this build reads headerless PCM only (built without libsndfile)")
    ref, out = signal_pair(FS, 0.5, seed=54)
    quiet = ref / 32768 * 1e-5
    broken = out / 32768
    broken[100] = np.nan
    r, o = str(tmp_path / "quiet.wav"), str(tmp_path / "broken.wav")
    soundfile.write(r, quiet, FS, subtype="FLOAT")
    soundfile.write(o, broken, FS, subtype="DOUBLE")
    texts, _ = cli_warnings_of_files(tmp_path, r, o)
    with pytest.warns(bandlvl.MeasurementWarning):
        from_files = bandlvl.measure_files(r, o, FS)
    assert from_files.warnings == (("float_below_step", texts[0]), ("float_not_finite", texts[1]))
    with pytest.warns(bandlvl.MeasurementWarning):
        from_arrays = bandlvl.measure(soundfile.read(r)[0], soundfile.read(o)[0], FS)
    assert [kind for kind, _ in from_arrays.warnings] == ["float_below_step", "float_not_finite"]
    peak = texts[0].split("whose peak ")[1].split(" ")[0]
    assert from_arrays.warnings[0][1].startswith(f"reference holds floating-point samples whose peak {peak} is below")
    assert from_arrays.warnings[1][1] == texts[1].replace(o, "processed")
    assert {**from_arrays.to_dict(), "warnings": [], "reference": r, "evaluated": o} == \
        {**from_files.to_dict(), "warnings": []}


def cli_warnings_of_files(folder, r, o):
    run = subprocess.run([binary(), "-i", r, "-o", o, "-t", str(folder / "t.txt"), "-r", str(FS), "--quiet"],
                         capture_output=True, text=True, cwd=folder)
    assert run.returncode == 0, run.stderr
    prefix = "bandlvl: warning: "
    return [line[len(prefix):] for line in run.stderr.splitlines() if line.startswith(prefix)], run


@pytest.mark.parametrize("lengths", [(0, 0), (16000, 0), (16000, 16000 - 1024)], ids=["empty", "one_empty", "trimmed"])
def test_the_error_filter_turns_warnings_into_exceptions(lengths, tmp_path):
    ref, out, _, _ = cut(*lengths)()
    r, o = write_pcm(tmp_path / "r.pcm", ref), write_pcm(tmp_path / "o.pcm", out)
    analyzer = bandlvl.Analyzer(FS)
    analyzer.feed(ref, out)
    with warnings.catch_warnings():
        warnings.simplefilter("error", bandlvl.MeasurementWarning)
        for call in (lambda: bandlvl.measure(ref, out, FS), lambda: bandlvl.measure_files(r, o, FS),
                     analyzer.finish):
            with pytest.raises(bandlvl.MeasurementWarning):
                call()
        bandlvl.measure(*signal_pair(FS, 0.5, seed=55), FS)  # a whole pair: nothing to warn of
