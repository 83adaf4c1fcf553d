"""The module's values equal the command line's JSON line and frames file bit
for bit, for arrays (measure) and for the same files (measure_files)."""

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (python3-numpy)")
bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

from support import (assert_matches_frames, assert_matches_record, needs_sound_files, run_cli, signal_pair,
                     write_pcm, write_wav)


def case(name, fs, seconds=0.7, vad=False, mask=False, processed_length=None, wav=False, **settings):
    return pytest.param(dict(fs=fs, seconds=seconds, vad=vad, mask=mask,
                             processed_length=processed_length, wav=wav, settings=settings), id=name)


CASES = [
    *[case(f"fs{fs}_set{k}", fs, band_set=k) for fs in (8000, 16000, 32000, 48000) for k in range(4)],
    case("vad", 16000, vad=True, band_set=0),
    case("mask", 16000, mask=True, band_set=0),
    case("vad_and_mask", 32000, vad=True, mask=True, band_set=2),
    case("bands_2_to_10", 16000, band_set=0, start_band=2, stop_band=10),
    case("stop_below_start", 16000, band_set=0, start_band=10, stop_band=3),
    case("last_band_only", 48000, band_set=0, start_band=24, stop_band=24),
    case("start_beyond_the_set", 16000, band_set=1, start_band=5),
    case("raised_l_fft", 16000, band_set=0, fft_length=40),
    case("raised_l_fft_with_vad", 8000, vad=True, band_set=0, frame_length=100, fft_length=20),
    case("window_longer_than_frame", 16000, band_set=0, frame_length=256, fft_length=512),
    case("window_shorter_than_frame", 16000, band_set=3, frame_length=512, fft_length=256),
    case("odd_lengths", 32000, mask=True, band_set=0, frame_length=333, fft_length=1001),
    case("longest_frame", 48000, seconds=1.5, band_set=0, frame_length=4096, fft_length=4096),
    case("processed_shorter", 16000, processed_length=7000, band_set=0),
    case("reference_shorter", 16000, seconds=0.5, processed_length=9999, vad=True, band_set=1),
    case("one_frame", 16000, seconds=0.036, band_set=0, frame_length=320, fft_length=512),
    case("no_whole_frame", 16000, seconds=0.015, band_set=0),
    case("wav_16000", 16000, wav=True, vad=True, band_set=0),
    case("wav_48000", 48000, wav=True, band_set=3, frame_length=1000, fft_length=2048),
    *[case(f"fs{fs}_set{k}", fs, band_set=k, extended_rates=True)
      for fs in (11025, 12000, 22050, 24000, 44100) for k in range(4)],
    case("wav_44100_longest_exact_window", 44100, wav=True, band_set=0, frame_length=441, fft_length=2048,
         extended_rates=True),
    case("raised_l_fft_11025", 11025, band_set=2, fft_length=50, extended_rates=True),
]


def flags_for(n_frames, seed):
    rng = np.random.default_rng(seed)
    return rng.choice(np.array([0, 1, 1, 1, -3], dtype=np.int16), size=n_frames)


def mask_for(n_samples, l_frame, seed):
    rng = np.random.default_rng(seed)
    first = rng.choice(np.array([1, 1, 1, 0, 2], dtype=np.int16), size=n_samples // l_frame + 1)
    mask = rng.integers(-5, 5, size=n_samples, dtype=np.int16)
    mask[::l_frame] = first[: len(mask[::l_frame])]
    return mask


@pytest.mark.parametrize("c", CASES)
def test_module_equals_command_line(c, tmp_path):
    fs, settings = c["fs"], c["settings"]
    ref, out = signal_pair(fs, c["seconds"], seed=fs + len(settings), processed_length=c["processed_length"])
    l_frame = settings.get("frame_length") or int(fs / 50 + 0.5)
    vad = flags_for(len(ref) // l_frame + 2, 5) if c["vad"] else None
    mask = mask_for(len(ref) + l_frame, l_frame, 6) if c["mask"] else None
    if c["wav"]:
        needs_sound_files()
        ref_path = write_wav(tmp_path / "reference.wav", ref, fs)
        out_path = write_wav(tmp_path / "processed.wav", out, fs)
    else:
        ref_path = write_pcm(tmp_path / "reference.pcm", ref)
        out_path = write_pcm(tmp_path / "processed.pcm", out)
    vad_path = write_pcm(tmp_path / "vad.pcm", vad) if vad is not None else None
    mask_path = write_pcm(tmp_path / "mask.pcm", mask) if mask is not None else None

    status, stdout, record, rows = run_cli(tmp_path, ref_path, out_path, dict(settings, fs=fs),
                                           vad_path, mask_path, frames=True,
                                           extra=("--extended-rates",) if settings.get("extended_rates") else ())
    assert status == 0, stdout
    assert record is not None

    result = bandlvl.measure(ref, out, fs, vad=vad, mask=mask, frames=True, **settings)
    assert_matches_record(result, record)
    assert_matches_frames(result.frames, rows)
    assert result.l_fft_raised == ("l_fft too short" in stdout)

    from_files = bandlvl.measure_files(ref_path, out_path, fs, vad=vad_path, mask=mask_path, frames=True,
                                       **settings)
    assert_matches_record(from_files, record, dict(reference=ref_path, evaluated=out_path,
                                                   vad=vad_path, mask=mask_path))
    assert_matches_frames(from_files.frames, rows)
    assert bandlvl.measure(ref, out, fs, vad=vad, mask=mask, **settings).frames is None


def test_threads_give_the_same_bits():
    """Pairs measured at once in threads give what they give one after the other."""
    from concurrent.futures import ThreadPoolExecutor

    pairs = [signal_pair(16000, 1.0, seed=s) for s in range(8)]
    alone = [bandlvl.measure(r, o, 16000, band_set=0, frames=True) for r, o in pairs]
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(lambda p: bandlvl.measure(*p, 16000, band_set=0, frames=True), pairs))
    for a, b in zip(alone, together):
        assert_matches_record(b, a.to_dict())
        assert np.array_equal(a.frames.frame_lsd_bin.view(np.uint32), b.frames.frame_lsd_bin.view(np.uint32))


def delayed_pair(fs, seconds, delay, seed):
    """Coloured noise and a scaled noisy copy of it lagging by delay samples
    (leading for delay < 0): one clear correlation peak at the delay."""
    rng = np.random.default_rng(seed)
    n = int(fs * seconds)
    ref = np.zeros(n)
    white = rng.normal(0, 3000, n)
    for i in range(1, n):
        ref[i] = 0.6 * ref[i - 1] + white[i]
    out = 0.5 * ref + rng.normal(0, 100, n)
    out = np.concatenate((np.zeros(delay), out)) if delay >= 0 else out[-delay:]
    to16 = lambda x: np.clip(np.round(x), -32768, 32767).astype(np.int16)
    return to16(ref), to16(out)


@pytest.mark.parametrize("delay", [1, 160, 441, -53])
@pytest.mark.parametrize("threads", [1, 4])
def test_delay_equals_command_line(delay, threads, tmp_path):
    """delay= and align= give the command line's JSON line with --delay and
    --align, delay fields included, bit for bit, with any number of threads."""
    ref, out = delayed_pair(16000, 1.3, delay, seed=delay + 1000)
    ref_path = write_pcm(tmp_path / "reference.pcm", ref)
    out_path = write_pcm(tmp_path / "processed.pcm", out)
    names = dict(reference=ref_path, evaluated=out_path, vad=None, mask=None)
    settings = dict(band_set=0)

    status, stdout, given, rows = run_cli(tmp_path, ref_path, out_path, dict(settings, fs=16000), frames=True,
                                          extra=["--delay", str(delay)])
    assert status == 0, stdout
    assert given["delay_samples"] == delay and given["delay_estimated"] is False
    result = bandlvl.measure(ref, out, 16000, delay=delay, threads=threads, frames=True, **settings)
    assert_matches_record(result, given)
    assert_matches_frames(result.frames, rows)
    assert result.delay_samples == delay and result.delay_peak is None
    assert_matches_record(bandlvl.measure_files(ref_path, out_path, 16000, delay=delay, threads=threads,
                                                **settings), given, names)

    status, stdout, estimated, _ = run_cli(tmp_path, ref_path, out_path, dict(settings, fs=16000),
                                           extra=["--align"])
    assert status == 0, stdout
    assert estimated["delay_samples"] == delay and estimated["delay_estimated"] is True
    found = bandlvl.measure_files(ref_path, out_path, 16000, align=500, threads=threads, **settings)
    assert_matches_record(found, estimated, names)
    assert found.delay_samples == delay
    # The report is the one of the given delay; only the delay fields differ.
    assert {k: v for k, v in found.to_dict().items() if not k.startswith("delay_")} == \
        {k: v for k, v in result.to_dict().items() if not k.startswith("delay_")} | {
            k: names[k] for k in ("reference", "evaluated")}


def test_without_a_delay_the_result_has_no_delay_fields(tmp_path):
    ref, out = delayed_pair(16000, 0.5, 0, seed=3)
    status, stdout, record, _ = run_cli(tmp_path, write_pcm(tmp_path / "r.pcm", ref),
                                        write_pcm(tmp_path / "o.pcm", out), dict(fs=16000))
    assert status == 0 and not any(k.startswith("delay_") for k in record)
    for r in (bandlvl.measure(ref, out, 16000), bandlvl.measure(ref, out, 16000, delay=0, threads=4),
              bandlvl.measure_files(tmp_path / "r.pcm", tmp_path / "o.pcm", 16000)):
        assert not any(k.startswith("delay_") for k in r.to_dict())
        assert r.delay_samples == 0 and r.delay_peak is None
