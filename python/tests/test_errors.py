"""Refused arguments, settings, data and files: the exception type and its
message (the command line's own text where the command line refuses the same),
and nothing printed."""

import errno
import os

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (python3-numpy)")
bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

from support import needs_sound_files, python_words, run_cli, signal_pair, write_pcm, write_wav

FS = 16000


@pytest.fixture(scope="module")
def pair():
    return signal_pair(FS, 0.5, seed=3)


@pytest.mark.parametrize("make,shown", [
    (lambda r: r > 0, "an array of bool"),
    (lambda r: r.astype(np.complex64), "an array of complex64"),
    (lambda r: r.astype(str), "an array of <U6"),
    (lambda r: None, "NoneType"),
    (lambda r: "abc", "str"),
    (lambda r: b"abc", "bytes"),
    (lambda r: {"a": 1}, "dict"),
], ids=["bool", "complex", "str_array", "None", "str", "bytes", "dict"])
def test_samples_of_another_kind_raise_type_error(pair, make, shown):
    ref, out = pair
    expected = (r"must be an array of samples \(int16, integers within -32768\.\.32767, or float32 or float64 "
                r"within -1\.\.1\), not " + shown.replace("<", "[<]") + "$")
    with pytest.raises(TypeError, match="^reference " + expected):
        bandlvl.measure(make(ref), out, FS)
    with pytest.raises(TypeError, match="^processed " + expected):
        bandlvl.Analyzer(FS).feed(ref, make(out))


@pytest.mark.parametrize("make", [
    lambda r: r.astype(np.int32),
    lambda r: r.astype(np.int64),
    lambda r: r.astype(">i2"),
    lambda r: r.tolist(),
    lambda r: np.repeat(r, 2)[::2],
], ids=["int32", "int64", "big_endian", "list", "strided"])
def test_exact_integer_samples_are_converted(pair, make):
    ref, out = pair
    expected = bandlvl.measure(ref, out, FS, band_set=0).to_dict()
    assert bandlvl.measure(make(ref), make(out), FS, band_set=0).to_dict() == expected


def test_integers_outside_int16_raise_value_error(pair):
    ref, out = pair
    wide = ref.astype(np.int32)
    wide[100] = 32768
    with pytest.raises(ValueError, match=r"^reference holds values outside the int16 range "
                                         r"-32768\.\.32767 \(-\d+ \.\. 32768\)$"):
        bandlvl.measure(wide, out, FS)
    vad = np.full(30, 70000, dtype=np.int64)
    with pytest.raises(ValueError, match=r"^vad holds values outside the int16 range"):
        bandlvl.measure(ref, out, FS, vad=vad)


@pytest.mark.parametrize("shape", [(2, -1), (-1, 1), ()], ids=["2xN", "Nx1", "scalar"])
def test_arrays_that_are_not_one_dimensional(pair, shape):
    ref, out = pair
    shaped = ref.reshape(shape) if shape else ref[0]
    with pytest.raises(ValueError, match=r"^reference must be a 1-D array of samples \(one channel\), "
                                         r"not an array of shape \("):
        bandlvl.measure(shaped, out, FS)


def test_arguments_of_the_wrong_type(pair):
    ref, out = pair
    with pytest.raises(TypeError):
        bandlvl.measure(ref, out, "16000")
    with pytest.raises(TypeError, match="^frame_length must be an integer, not float$"):
        bandlvl.measure(ref, out, FS, frame_length=320.0)
    with pytest.raises(TypeError, match="^band_set must be an integer, not bool$"):
        bandlvl.measure(ref, out, FS, band_set=True)
    with pytest.raises(TypeError):
        bandlvl.measure(ref, out, FS, 320)  # the settings are keyword-only


# Data the command line stops at: the files the command line is given, and the
# arrays the module is given, hold the same values.
# The arrays' message names what is missing where the command line names a file.
DATA_CASES = {
    "vad_too_short": dict(vad_frames=-1, says="missing data in the VAD flags: a frame that both signals hold "
                                              "has no flag"),
    "mask_too_short": dict(mask_samples=-1, says="missing data in the mask: a frame that both signals hold lacks "
                                                 "some of its frame_length mask values (the mask must be as long "
                                                 "as the processed signal)"),
    "reference_within_look_ahead": dict(ref_samples=1000, settings=dict(frame_length=320, fft_length=4096),
                                        says="missing data in the reference signal: it ends within the "
                                             "look-ahead of the first frame"),
    "processed_within_look_ahead": dict(out_samples=1000, settings=dict(frame_length=320, fft_length=4096),
                                        says="missing data in the processed signal: it ends within the "
                                             "look-ahead of the first frame"),
}


@pytest.mark.parametrize("name", DATA_CASES)
def test_missing_data_raises_value_error_with_the_command_lines_message(pair, name, tmp_path, capfd):
    c = DATA_CASES[name]
    ref, out = pair
    ref = ref[: c.get("ref_samples", len(ref))]
    out = out[: c.get("out_samples", len(out))]
    settings = c.get("settings", {})
    frames = min(len(ref), len(out)) // 320
    vad = np.ones(frames + c.get("vad_frames", 0), dtype=np.int16) if "vad_frames" in c else None
    mask = np.ones(frames * 320 - 1, dtype=np.int16) if "mask_samples" in c else None
    paths = dict(reference=write_pcm(tmp_path / "r.pcm", ref), processed=write_pcm(tmp_path / "o.pcm", out),
                 vad=write_pcm(tmp_path / "v.pcm", vad) if vad is not None else None,
                 mask=write_pcm(tmp_path / "m.pcm", mask) if mask is not None else None)
    status, stdout, record, _ = run_cli(tmp_path, paths["reference"], paths["processed"],
                                        dict(settings, fs=FS), paths["vad"], paths["mask"])
    assert status == 1 and record is None
    capfd.readouterr()

    with pytest.raises(ValueError) as from_arrays:
        bandlvl.measure(ref, out, FS, vad=vad, mask=mask, **settings)
    with pytest.raises(ValueError) as from_files:
        bandlvl.measure_files(paths["reference"], paths["processed"], FS, vad=paths["vad"],
                              mask=paths["mask"], **settings)
    # Files: the command line's text as one line, as the corpus table carries it too; a
    # VAD file that runs short is named, with its flags and the frames that need one.
    detail = f" {paths['vad']} holds {len(vad)} flags for {frames} frames" if "vad_frames" in c else ""
    assert str(from_files.value) == " ".join(stdout.split()) + detail
    assert str(from_arrays.value) == c["says"]
    analyzer = bandlvl.Analyzer(FS, vad=vad is not None, mask=mask is not None, **settings)
    if vad is not None:
        analyzer.feed_vad(vad)
    if mask is not None:
        analyzer.feed_mask(mask)
    analyzer.feed(ref, out)
    with pytest.raises(ValueError, match=f"^{c['says']}$".replace("(", r"\(").replace(")", r"\)")):
        analyzer.finish()
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("argument,value,message", [
    ("fs", 44100, "Fs is 44100 Hz, not one of the supported rates 8000, 16000, 32000, 48000 Hz; 44100 Hz is an"
                  " extended rate, measured with extended_rates"),
    ("fs", 16000.5, "Fs is 16000.5 Hz, not one of the supported rates 8000, 16000, 32000, 48000 Hz"),
    ("band_set", 4, "band_set is 4, outside its range 0 .. 3"),
    ("band_set", -1, "band_set is -1, outside its range 0 .. 3"),
    ("start_band", 25, "start_band is 25, outside its range 0 .. 24"),
    ("stop_band", -1, "stop_band is -1, outside its range 0 .. 24"),
    ("frame_length", 5000, "l_frame is 5000, outside its range 0 .. 4096"),
    ("frame_length", -3, "l_frame is -3, outside its range 0 .. 4096"),
    # Wider than the 16-bit field: the message shows the value given.
    ("frame_length", 10 ** 30, f"l_frame is {10 ** 30}, outside its range 0 .. 4096"),
    ("fft_length", -70000, "l_fft is -70000, outside its range 0 .. 4096"),
    ("band_set", 2 ** 40, f"band_set is {2 ** 40}, outside its range 0 .. 3"),
])
def test_settings_out_of_range_raise_value_error(pair, tmp_path, argument, value, message):
    """The message names the setting as the command line does, its value and its range."""
    ref, out = pair
    r, o = write_pcm(tmp_path / "r.pcm", ref), write_pcm(tmp_path / "o.pcm", out)
    settings = {"fs": FS, argument: value}
    fs = settings.pop("fs")
    for call in (lambda: bandlvl.measure(ref, out, fs, **settings),
                 lambda: bandlvl.measure_files(r, o, fs, **settings),
                 lambda: bandlvl.Analyzer(fs, **settings)):
        with pytest.raises(ValueError) as refused:
            call()
        assert str(refused.value).startswith(message)


def test_files_that_cannot_be_opened_raise_os_error(pair, tmp_path, capfd):
    ref, out = pair
    r, o = write_pcm(tmp_path / "r.pcm", ref), write_pcm(tmp_path / "o.pcm", out)
    missing = str(tmp_path / "missing.pcm")
    cases = [
        (dict(reference_path=missing, processed_path=o), FileNotFoundError, errno.ENOENT,
         "Error opening reference input file", missing),
        (dict(reference_path=r, processed_path=str(tmp_path)), IsADirectoryError, errno.EISDIR,
         "Error opening evaluated input file", str(tmp_path)),
        (dict(reference_path=r, processed_path=o, vad=missing), FileNotFoundError, errno.ENOENT,
         "Error opening VAD input file", missing),
        (dict(reference_path=r, processed_path=o, mask=missing), FileNotFoundError, errno.ENOENT,
         "Error opening mask input file", missing),
    ]
    for arguments, kind, number, message, file in cases:
        with pytest.raises(kind) as refused:
            bandlvl.measure_files(fs=FS, **arguments)
        assert refused.value.errno == number
        assert refused.value.strerror == message
        assert refused.value.filename == file
        assert str(refused.value) == f"[Errno {number}] {message}: '{file}'"
        cli_vad, cli_mask = arguments.get("vad"), arguments.get("mask")
        _, stdout, _, _ = run_cli(tmp_path, arguments["reference_path"], arguments["processed_path"],
                                  dict(fs=FS), cli_vad, cli_mask)
        assert f"{message}: {file} !!\n" in stdout
    capfd.readouterr()
    with pytest.raises(FileNotFoundError):
        bandlvl.measure_files(tmp_path / "missing.pcm", o, FS)  # an os.PathLike
    assert capfd.readouterr() == ("", "")


def test_sound_files_that_do_not_fit(pair, tmp_path):
    needs_sound_files()
    ref, out = pair
    o = write_pcm(tmp_path / "o.pcm", out)
    broken = tmp_path / "broken.wav"
    broken.write_bytes(b"RIFF\x10\x00\x00\x00WAVEjunkjunkjunk")
    with pytest.raises(OSError) as refused:
        bandlvl.measure_files(broken, o, FS)
    assert str(refused.value).startswith(f"Error in reference input file: {broken} is not a readable sound file (")
    _, stdout, _, _ = run_cli(tmp_path, str(broken), o, dict(fs=FS))
    assert str(refused.value) in stdout

    for name, samples, rate, channels, text in [
        ("stereo.wav", np.repeat(ref, 2), FS, 2, "holds 2 channels at 16000 Hz, not 1 channel at 16000 Hz"),
        ("rate.wav", ref, 44100, 1, "holds 1 channel at 44100 Hz, not 1 channel at 16000 Hz"),
    ]:
        path = write_wav(tmp_path / name, samples, rate, channels)
        with pytest.raises(ValueError) as refused:
            bandlvl.measure_files(o, path, FS)
        assert str(refused.value) == f"Error in evaluated input file: {path} {text}"
        _, stdout, _, _ = run_cli(tmp_path, o, path, dict(fs=FS))
        assert str(refused.value) in stdout


def test_nothing_is_printed(pair, capfd):
    ref, out = pair
    bandlvl.measure(ref, out, FS, band_set=0, fft_length=40)  # the command line warns here
    with pytest.raises(ValueError):
        bandlvl.measure(ref, out, 8001)
    assert capfd.readouterr() == ("", "")


def test_empty_signals_give_an_empty_run():
    """Empty sequences (float64 to numpy) hold nothing to convert."""
    result = bandlvl.measure([], np.array([], dtype=np.int16), FS, frames=True)
    assert result.frames_read == 0 and len(result.frames) == 0


def test_a_read_error_raises_os_error(pair, tmp_path):
    """/proc/self/mem opens but cannot be read from its start (EIO)."""
    if not os.path.exists("/proc/self/mem"):
        pytest.skip("no /proc/self/mem to give a read error")
    o = write_pcm(tmp_path / "o.pcm", pair[1])
    with pytest.raises(OSError) as refused:
        bandlvl.measure_files("/proc/self/mem", o, FS)
    assert refused.value.errno == errno.EIO
    assert refused.value.strerror == "Error reading reference input file"
    assert refused.value.filename == "/proc/self/mem"
    _, stdout, _, _ = run_cli(tmp_path, "/proc/self/mem", o, dict(fs=FS))
    assert "Error reading reference input file: /proc/self/mem !!\n" in stdout


def test_delay_errors_carry_the_command_lines_message(pair, tmp_path, capfd):
    """An estimate that cannot be trusted, a delay longer than the signal and an
    align range out of bounds: ValueError with the message the command line
    prints for the same files; threads out of range as the settings are."""
    ref, out = pair
    rng = np.random.default_rng(5)
    r = write_pcm(tmp_path / "r.pcm", ref)
    noise = write_pcm(tmp_path / "noise.pcm", rng.integers(-3000, 3000, len(ref)))
    o = write_pcm(tmp_path / "o.pcm", out)
    for path, options, call in [
        (noise, ["--align"], lambda: bandlvl.measure_files(r, noise, FS, align=500)),
        (o, ["--delay", "9000"], lambda: bandlvl.measure_files(r, o, FS, delay=9000)),
        (o, ["--delay", "-9000"], lambda: bandlvl.measure_files(r, o, FS, delay=-9000)),
        (o, ["--align", "6000"], lambda: bandlvl.measure_files(r, o, FS, align=6000)),
        (o, ["--align", "0"], lambda: bandlvl.measure_files(r, o, FS, align=0)),
    ]:
        status, stdout, record, _ = run_cli(tmp_path, r, path, {"fs": FS}, extra=options)
        assert record is None and status != 0
        cli_message = capture_cli_message(tmp_path, r, path, options)
        with pytest.raises(ValueError) as refused:
            call()
        assert str(refused.value) == python_words(cli_message), options
    with pytest.raises(ValueError, match="^delay and align cannot both be given"):
        bandlvl.measure_files(r, o, FS, delay=5, align=500)
    with pytest.raises(ValueError, match="threads is 300, outside its range"):
        bandlvl.measure(ref, out, FS, threads=300)
    with pytest.raises(TypeError, match="^align must be a number of milliseconds"):
        bandlvl.measure_files(r, o, FS, align="500")
    # arrays have no file names: the analysis's own words
    with pytest.raises(ValueError, match=f"^the delay of {len(out) + 1} samples skips the whole evaluated signal"):
        bandlvl.measure(ref, out, FS, delay=len(out) + 1)
    assert capfd.readouterr() == ("", "")


def capture_cli_message(folder, reference, processed, options):
    """The last line the command line printed for a failed run (standard error
    or output), the message without its line feed."""
    import subprocess
    from support import binary
    run = subprocess.run([binary(), "-i", reference, "-o", processed, "-t", str(folder / "t.txt"), "-r", str(FS),
                          *options, "--quiet"], capture_output=True, text=True, cwd=folder)
    lines = [line for line in (run.stderr + run.stdout).splitlines() if line.strip()]
    return lines[-1]
