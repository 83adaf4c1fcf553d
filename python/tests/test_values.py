"""The module's values equal the command line's JSON line and frames file bit
for bit, for arrays (measure) and for the same files (measure_files)."""

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (python3-numpy)")
bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

from support import (assert_matches_frames, assert_matches_record, run_cli, signal_pair,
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
        ref_path = write_wav(tmp_path / "reference.wav", ref, fs)
        out_path = write_wav(tmp_path / "processed.wav", out, fs)
    else:
        ref_path = write_pcm(tmp_path / "reference.pcm", ref)
        out_path = write_pcm(tmp_path / "processed.pcm", out)
    vad_path = write_pcm(tmp_path / "vad.pcm", vad) if vad is not None else None
    mask_path = write_pcm(tmp_path / "mask.pcm", mask) if mask is not None else None

    status, stdout, record, rows = run_cli(tmp_path, ref_path, out_path, dict(settings, fs=fs),
                                           vad_path, mask_path, frames=True)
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
