"""Arrays as researchers hold them: float samples in -1..1 give the bits of the
16-bit samples they stand for, bool and float flags, and Results (with their
Frames) that pickle and compare."""

import multiprocessing
import pickle
import wave

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (python3-numpy)")
bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

from support import (assert_matches_frames, assert_matches_record, noise_bursts, run_cli, signal_pair, write_pcm,
                     write_wav)

FS = 16000


def with_extremes(x):
    """x with both ends of the int16 range in it, so that the conversion's
    clipping edges are met exactly."""
    x = x.copy()
    x[10:20] = 32767
    x[30:40] = -32768
    return x


def same_bits(a, b, warnings_of_a=None):
    """Two Results hold the same bits: every field, every band, every frame;
    warnings_of_a: the kinds of a's warnings where b has none."""
    if warnings_of_a is None:
        assert a == b
        assert a.to_dict() == b.to_dict()
    else:
        assert [kind for kind, _ in a.warnings] == warnings_of_a and b.warnings == ()
        assert {**a.to_dict(), "warnings": []} == b.to_dict()
    if a.frames is not None:
        for name, column in a.frames.to_dict().items():
            assert getattr(b.frames, name).tobytes() == column.tobytes(), name


FLOAT_FORMS = {
    "float64_over_32768": lambda x: x / 32768,
    "float32_over_32768": lambda x: x.astype(np.float32) / np.float32(32768),
    "float64_strided": lambda x: np.repeat(x / 32768, 2)[::2],
    "float32_big_endian": lambda x: (x / 32768).astype(">f4"),
    "list_of_floats": lambda x: (x / 32768).tolist(),
}


@pytest.mark.parametrize("form", FLOAT_FORMS)
@pytest.mark.parametrize("fs,settings", [
    (16000, dict(band_set=0)),
    (48000, dict(band_set=3, frame_length=1000, fft_length=2048)),
    (8000, dict(band_set=1, delay=-57)),
], ids=["16k_set0", "48k_long_window", "8k_negative_delay"])
def test_float_copies_of_int16_signals_give_the_int16_bits(form, fs, settings):
    ref, out = signal_pair(fs, 0.6, seed=21)
    ref, out = with_extremes(ref), with_extremes(out)
    rng = np.random.default_rng(22)
    vad = rng.integers(0, 2, len(ref) // 100 + 1).astype(np.int16)
    expected = bandlvl.measure(ref, out, fs, vad=vad, frames=True, **settings)
    convert = FLOAT_FORMS[form]
    same_bits(bandlvl.measure(convert(ref), convert(out), fs, vad=vad, frames=True, **settings), expected)
    # one side float, the other int16, and the Analyzer fed in odd pieces
    same_bits(bandlvl.measure(ref, convert(out), fs, vad=vad, frames=True, **settings), expected)
    analyzer = bandlvl.Analyzer(fs, vad=True, frames=True, **settings)
    analyzer.feed_vad(vad)
    f_ref, f_out = np.asarray(convert(ref)), np.asarray(convert(out))
    for at in range(0, len(ref), 777):
        analyzer.feed(f_ref[at:at + 777], f_out[at:at + 777])
    same_bits(analyzer.finish(), expected)


def test_floats_outside_the_range_ties_and_nan_convert_as_float_files():
    """Model: times 32768, numpy's rint (ties to even), clipped, NaN as 0."""
    rng = np.random.default_rng(23)
    n = FS
    x = rng.normal(0, 0.3, n)
    x[::7] = rng.integers(-40000, 40000, len(x[::7])) / 32768 + 0.5 / 32768  # ties, some beyond +-1
    x[3::11] = rng.choice([np.nan, np.inf, -np.inf, 1.0, -1.0, 1.5, -2.0, 32767.5 / 32768], len(x[3::11]))
    scaled = x * 32768
    model = np.where(np.isnan(scaled), 0, np.clip(np.rint(np.nan_to_num(scaled, posinf=4e4, neginf=-4e4)),
                                                  -32768, 32767)).astype(np.int16)
    ref, _ = signal_pair(FS, 1.0, seed=24)
    for processed in (x, x.astype(np.float32)):
        expected_model = model if processed.dtype == np.float64 else \
            np.where(np.isnan(processed), 0, np.clip(np.rint(np.nan_to_num(processed.astype(np.float64) * 32768,
                                                                           posinf=4e4, neginf=-4e4)),
                                                     -32768, 32767)).astype(np.int16)
        with pytest.warns(bandlvl.MeasurementWarning, match="^processed holds values that are not numbers"):
            from_floats = bandlvl.measure(ref, processed, FS, frames=True, band_set=0)
        same_bits(from_floats, bandlvl.measure(ref, expected_model, FS, frames=True, band_set=0),
                  warnings_of_a=["float_not_finite"])


def read_wav_as_floats(path, reader, dtype):
    """The samples of a 16-bit WAV file as float arrays, as Python loaders give them."""
    if reader == "soundfile":
        soundfile = pytest.importorskip("soundfile", reason="soundfile not installed (python3-soundfile)")
        samples, rate = soundfile.read(path, dtype=dtype)
        return samples, rate
    with wave.open(path, "rb") as w:
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return (data / 32768).astype(dtype), w.getframerate()


@pytest.mark.parametrize("reader", ["soundfile", "wave"])
@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_float_arrays_read_from_16_bit_wav_files_give_the_files_numbers(reader, dtype, tmp_path):
    """A user's script: read both WAV files as floats, measure the arrays; the
    numbers are those of measure_files and of the command line on the files."""
    if not bandlvl._sound_files:
        pytest.skip("this build reads headerless PCM only (built without libsndfile)")
    ref, out = signal_pair(32000, 0.8, seed=25, processed_length=25000)
    r = write_wav(tmp_path / "r.wav", with_extremes(ref), 32000)
    o = write_wav(tmp_path / "o.wav", with_extremes(out), 32000)
    (ref_f, rate), (out_f, _) = read_wav_as_floats(r, reader, dtype), read_wav_as_floats(o, reader, dtype)
    assert ref_f.dtype == dtype
    from_arrays = bandlvl.measure(ref_f, out_f, rate, band_set=0, frames=True)
    from_files = bandlvl.measure_files(r, o, band_set=0, frames=True)
    status, _, record, rows = run_cli(tmp_path, r, o, dict(fs=32000, band_set=0), frames=True)
    assert status == 0
    assert_matches_record(from_arrays, record)
    assert_matches_frames(from_arrays.frames, rows)
    assert {k: v for k, v in from_arrays.to_dict().items() if k not in ("reference", "evaluated")} == \
        {k: v for k, v in from_files.to_dict().items() if k not in ("reference", "evaluated")}


def test_flags_as_bool_and_whole_float_arrays():
    """True is 1; a float flag must be a whole number; the mask the same."""
    ref, out = signal_pair(FS, 0.7, seed=26)
    rng = np.random.default_rng(27)
    energy = rng.random(len(ref) // 320 + 1)
    vad_bool = energy > 0.4
    mask = np.ones(len(ref), dtype=np.int16)
    mask[::320] = rng.integers(0, 2, len(mask[::320]))
    expected = bandlvl.measure(ref, out, FS, vad=vad_bool.astype(np.int16), mask=mask, band_set=0)
    for vad, m in [(vad_bool, mask.astype(bool)), (vad_bool.astype(np.float64), mask.astype(np.float32)),
                   (vad_bool.tolist(), mask)]:
        same_bits(bandlvl.measure(ref, out, FS, vad=vad, mask=m, band_set=0), expected)
    analyzer = bandlvl.Analyzer(FS, vad=True, mask=True, band_set=0)
    analyzer.feed_vad(vad_bool)
    analyzer.feed_mask(mask.astype(bool))
    analyzer.feed(ref, out)
    same_bits(analyzer.finish(), expected)
    for bad, shown in [(energy, f"{energy[0]!r} at index 0"), (np.array([1.0, np.nan]), "nan at index 1"),
                       (np.array([0.0, 40000.0]), "40000.0 at index 1")]:
        with pytest.raises(ValueError, match=rf"^vad holds {shown}, not a whole number within -32768\.\.32767"):
            bandlvl.measure(ref, out, FS, vad=bad)


def measure_in_worker(seed):
    ref, out = signal_pair(FS, 0.3, seed=seed)
    return bandlvl.measure(ref, out, FS, frames=True, delay=3)


def test_results_pickle_compare_and_cross_processes(tmp_path):
    ref, out = signal_pair(FS, 0.5, seed=28)
    mask = np.zeros(len(ref), dtype=np.int16)
    mask[::640] = 1  # every other frame skipped: NaN in the frame columns
    r, o = write_pcm(tmp_path / "r.pcm", ref), write_pcm(tmp_path / "o.pcm", out)
    noise = noise_bursts(FS, 0.5, seed=30)
    results = [
        bandlvl.measure(ref, out, FS),
        bandlvl.measure(ref, out, FS, mask=mask, frames=True, delay=-5, band_set=0),
        bandlvl.measure(noise, np.concatenate([np.zeros(80, np.int16), noise]), FS, align=100),
        bandlvl.measure_files(r, o, FS, frames=True),
        bandlvl.measure(ref[:100], out[:100], FS),  # no frame: zeros
    ]
    for result in results:
        copy = pickle.loads(pickle.dumps(result))
        same_bits(copy, result)
        assert repr(copy) == repr(result)
        if copy.frames is not None:
            assert not copy.frames.frame_snr.flags.writeable
            assert copy.frames == result.frames
        assert [pickle.loads(pickle.dumps(b)) for b in result.bands] == result.bands
    for i, a in enumerate(results):
        for j, b in enumerate(results):
            assert (a == b) == (i == j)
    assert results[0] != "a Result"
    with multiprocessing.get_context("fork").Pool(2) as pool:
        for seed, result in zip((1, 2), pool.map(measure_in_worker, (1, 2))):
            same_bits(result, measure_in_worker(seed))


def test_evaluated_start_times_are_the_frames_files(tmp_path):
    ref, out = signal_pair(FS, 0.5, seed=29)
    r, o = write_pcm(tmp_path / "r.pcm", ref), write_pcm(tmp_path / "o.pcm", out)
    for delay in (37, -410, 0):
        status, _, _, rows = run_cli(tmp_path, r, o, dict(fs=FS), frames=True, extra=["--delay", str(delay)])
        assert status == 0
        result = bandlvl.measure(ref, out, FS, frames=True, delay=delay)
        got = [format(v, ".9g") for v in result.frames.evaluated_start_s]
        assert got == [row.get("evaluated_start_s", row["start_s"]) for row in rows]
