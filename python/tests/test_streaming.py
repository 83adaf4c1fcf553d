"""An Analyzer fed in pieces of any size gives the bits that measure() gives
for the whole signals."""

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (python3-numpy)")
bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

from support import assert_matches_record, signal_pair

FS = 16000
SETTINGS = dict(frame_length=320, fft_length=512, band_set=0, start_band=1, stop_band=20)


@pytest.fixture(scope="module")
def pair():
    ref, out = signal_pair(FS, 1.3, seed=11, processed_length=int(1.3 * FS) - 77)
    rng = np.random.default_rng(12)
    vad = rng.choice(np.array([0, 1, 1], dtype=np.int16), size=len(ref) // 320 + 1)
    mask = rng.choice(np.array([1, 1, 1, 0], dtype=np.int16), size=len(ref))
    whole = bandlvl.measure(ref, out, FS, vad=vad, mask=mask, frames=True, **SETTINGS)
    return ref, out, vad, mask, whole


def feed_in_pieces(analyzer, ref, out, vad, mask, ref_piece, out_piece):
    """Feeds the signals in pieces, keeping the VAD flags and mask values of
    every frame that the signals reach ahead of them, one flag and one piece
    of mask at a time."""
    l_frame = analyzer.l_frame
    at_ref = at_out = flags = values = 0
    while at_ref < len(ref) or at_out < len(out):
        reach_frames = -(-max(at_ref + ref_piece, at_out + out_piece) // l_frame)
        while flags < min(len(vad), reach_frames):
            analyzer.feed_vad(vad[flags:flags + 1])
            flags += 1
        while values < min(len(mask), reach_frames * l_frame):
            analyzer.feed_mask(mask[values:values + ref_piece])
            values += len(mask[values:values + ref_piece])
        analyzer.feed(ref[at_ref:at_ref + ref_piece], out[at_out:at_out + out_piece])
        at_ref += ref_piece
        at_out += out_piece


@pytest.mark.parametrize("ref_piece,out_piece", [(1, 1), (7, 7), (160, 160), (4096, 4096),
                                                 (10 ** 6, 10 ** 6), (7, 160), (4096, 1)])
def test_pieces_give_the_whole_signals_bits(pair, ref_piece, out_piece):
    ref, out, vad, mask, whole = pair
    analyzer = bandlvl.Analyzer(FS, vad=True, mask=True, frames=True, **SETTINGS)
    feed_in_pieces(analyzer, ref, out, vad, mask, ref_piece, out_piece)
    result = analyzer.finish()
    assert_matches_record(result, whole.to_dict())
    for name, column in whole.frames.to_dict().items():
        got = getattr(result.frames, name)
        assert got.dtype == column.dtype
        assert got.tobytes() == column.tobytes(), name


def test_finished_analyzer_takes_nothing_more(pair):
    ref, out, *_ = pair
    analyzer = bandlvl.Analyzer(FS)
    analyzer.feed(ref, out)
    analyzer.finish()
    with pytest.raises(ValueError, match="has finished"):
        analyzer.feed(ref, out)
    with pytest.raises(ValueError, match="has finished"):
        analyzer.finish()


@pytest.mark.parametrize("delay", [5, 333, -41])
@pytest.mark.parametrize("threads", [1, 2])
def test_an_analyzer_with_a_delay_gives_the_bits_of_measure(pair, delay, threads):
    """delay= and threads= as measure() takes them; pieces of any size."""
    ref, out, *_ = pair
    whole = bandlvl.measure(ref, out, FS, delay=delay, frames=True, **SETTINGS)
    for piece in (1000, 97):
        analyzer = bandlvl.Analyzer(FS, delay=delay, threads=threads, frames=True, **SETTINGS)
        for at in range(0, max(len(ref), len(out)), piece):
            analyzer.feed(ref[at:at + piece], out[at:at + piece])
        result = analyzer.finish()
        assert result.to_dict() == whole.to_dict()
        assert result.delay_samples == delay
        np.testing.assert_array_equal(result.frames.frame_snr, whole.frames.frame_snr)
    with pytest.raises(ValueError, match="threads is 300, outside its range"):
        bandlvl.Analyzer(FS, threads=300)
