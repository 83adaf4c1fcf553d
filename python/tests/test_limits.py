"""The caller's own errors and limits: memory that cannot be allocated raises
MemoryError, the errors of an object's __array__ pass through unchanged, and
Ctrl-C stops a long call soon; none of them crashes the interpreter."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (python3-numpy)")
bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

from support import signal_pair

FS = 16000


def run_script(folder, script, *arguments):
    """Runs script in a fresh interpreter that imports this one's bandlvl, in
    folder; returns the JSON it printed last."""
    package = os.path.dirname(os.path.dirname(bandlvl.__file__))
    run = subprocess.run([sys.executable, "-c", textwrap.dedent(script), *arguments], capture_output=True,
                         text=True, cwd=folder, env=dict(os.environ, PYTHONPATH=package), timeout=300)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout.splitlines()[-1])


MEMORY_SCRIPT = """
    import json, resource
    import numpy as np
    import bandlvl

    n = 64 * 2 ** 20
    base = np.zeros(2 * n, dtype=np.int16)        # allocated before the limit
    ref = np.zeros(FS := 16000, dtype=np.int16)
    def address_space():
        with open("/proc/self/status") as status:
            line = next(l for l in status if l.startswith("VmSize:"))
        return int(line.split()[1]) * 1024
    # Room for small objects only: every copy of the big arrays fails.
    limit = address_space() + 32 * 2 ** 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
    cases = {
        "strided_int16": lambda: bandlvl.measure(base[::2], ref, FS),
        "big_endian_int16": lambda: bandlvl.measure(ref, base.view(">i2"), FS),
        "int32": lambda: bandlvl.measure(base.view(np.int32), ref, FS),
        "float32": lambda: bandlvl.measure(base.view(np.float32), ref, FS),
        "float64": lambda: bandlvl.measure(ref, base.view(np.float64), FS),
        "strided_vad": lambda: bandlvl.measure(ref, ref, FS, vad=base[::2]),
        "analyzer_feed": lambda: bandlvl.Analyzer(FS).feed(base[::2], base[::2]),
        "estimate_delay": lambda: bandlvl.estimate_delay(base[::2], ref, FS),
    }
    raised = {}
    for name, call in cases.items():
        try:
            call()
            raised[name] = None
        except BaseException as error:
            raised[name] = type(error).__name__
    raised["afterwards"] = bandlvl.measure(ref, ref, FS).frames_read
    print(json.dumps(raised))
"""


def test_copies_that_cannot_be_allocated_raise_memory_error(tmp_path):
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("an address-space limit does not fit AddressSanitizer's shadow memory")
    raised = run_script(tmp_path, MEMORY_SCRIPT)
    assert raised.pop("afterwards") == 50
    assert raised == {name: "MemoryError" for name in raised}


class LazyLoader:
    """An array-like whose loading fails, as a lazy loader's does."""

    def __init__(self, error):
        self.error = error

    def __array__(self, dtype=None):
        raise self.error


@pytest.mark.parametrize("error", [OSError(5, "Input/output error", "take.wav"), MemoryError("no room"),
                                   KeyboardInterrupt(), ValueError("not loaded")],
                         ids=["OSError", "MemoryError", "KeyboardInterrupt", "ValueError"])
def test_errors_of_array_conversion_pass_through(error):
    ref, out = signal_pair(FS, 0.2, seed=41)
    lazy = LazyLoader(error)
    for call in (lambda: bandlvl.measure(lazy, out, FS), lambda: bandlvl.measure(ref, lazy, FS),
                 lambda: bandlvl.measure(ref, out, FS, vad=lazy), lambda: bandlvl.Analyzer(FS).feed(ref, lazy),
                 lambda: bandlvl.estimate_delay(lazy, out, FS)):
        with pytest.raises(type(error)) as raised:
            call()
        assert raised.value is error


INTERRUPT_SCRIPT = """
    import json, os, signal, sys, threading, time
    import numpy as np
    import bandlvl

    FS = 16000
    settings = dict(frame_length=8, fft_length=512)   # slow: 64 windows per 512 samples
    x = np.random.default_rng(1).integers(-3000, 3000, FS * 240).astype(np.int16)
    start = time.monotonic()
    bandlvl.measure(x[: len(x) // 10], x[: len(x) // 10], FS, **settings)
    whole = 10 * (time.monotonic() - start)           # the whole signal's time, about
    path = sys.argv[1]
    x.astype("<i2").tofile(path)
    calls = {
        "measure": lambda: bandlvl.measure(x, x, FS, **settings),
        "measure_threads": lambda: bandlvl.measure(x, x, FS, threads=2, frames=True, **settings),
        "measure_files": lambda: bandlvl.measure_files(path, path, FS, **settings),
        "analyzer_feed": lambda: bandlvl.Analyzer(FS, **settings).feed(x, x),
    }
    seen = {"whole_s": whole}
    for name, call in calls.items():
        threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        try:
            call()
            seen[name] = "finished"
        except KeyboardInterrupt:
            seen[name] = time.monotonic() - start
        time.sleep(0.3)   # no interrupt left pending for the next
    print(json.dumps(seen))
"""


def test_ctrl_c_interrupts_a_long_call(tmp_path):
    seen = run_script(tmp_path, INTERRUPT_SCRIPT, str(tmp_path / "long.pcm"))
    whole = seen.pop("whole_s")
    assert whole > 1.0, "the signal is too short to tell an interrupt from the end"
    for name, elapsed in seen.items():
        assert elapsed != "finished", name
        assert elapsed < 0.2 + whole / 4, (name, elapsed, whole)
