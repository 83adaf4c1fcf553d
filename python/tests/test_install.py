"""The install command of the README, in a fresh virtual environment that sees
Debian's packages: it builds offline and gives the build tree's bits."""

import contextlib
import io
import os
import shutil
import subprocess
from pathlib import Path

import pytest

np = pytest.importorskip("numpy", reason="numpy not installed (python3-numpy)")
bandlvl = pytest.importorskip("bandlvl", reason="the bandlvl module is not built")

SOURCE = Path(__file__).resolve().parents[2]
SYSTEM_PYTHON = Path("/usr/bin/python3")

CHECK = """
import json, sys, numpy as np, bandlvl
rng = np.random.default_rng(1)
ref = rng.integers(-8000, 8000, 16000, dtype=np.int16)
out = (ref // 2 + rng.integers(-50, 50, 16000)).astype(np.int16)
print(bandlvl.__file__)
print(json.dumps(bandlvl.measure(ref, out, 16000, band_set=0).to_dict()))
"""


def test_pip_install_in_a_fresh_venv(tmp_path):
    if not SYSTEM_PYTHON.exists():
        pytest.skip("no /usr/bin/python3")
    missing = subprocess.run([str(SYSTEM_PYTHON), "-c", "import setuptools, wheel, pybind11, pip"],
                             capture_output=True).returncode
    if missing:
        pytest.skip("pip, setuptools, wheel or pybind11 missing for /usr/bin/python3")
    # A copy of the sources, so that the build leaves nothing in the work tree.
    tree = tmp_path / "source"
    shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns(".git", "build*", "__pycache__", "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run([str(SYSTEM_PYTHON), "-m", "venv", "--system-site-packages", "--without-pip", str(venv)],
                   check=True)
    python = venv / "bin" / "python"
    # Nothing of the build tree's test set-up: its module path, a sanitizer runtime.
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("PYTHONPATH", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    environment.update(PIP_NO_INDEX="1", CMAKE_BUILD_PARALLEL_LEVEL="4")
    install = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "./python"],
                             cwd=tree, env=environment, capture_output=True, text=True)
    assert install.returncode == 0, install.stdout[-3000:] + install.stderr[-3000:]

    run = subprocess.run([str(python), "-c", CHECK], cwd=tmp_path, env=environment,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    location, line = run.stdout.splitlines()
    assert location.startswith(str(venv))
    here = io.StringIO()
    with contextlib.redirect_stdout(here):
        exec(CHECK, {})  # the same with the build tree's module
    assert line == here.getvalue().splitlines()[1]
