"""The package builds as the README says, offline, in fresh virtual environments:
the source distribution (the whole project) with pip, a wheel with pip wheel
installed elsewhere, and a wheel made by another CPython on the machine. Each
installed module measures a pair as the command line's JSON line says."""

import json
import os
import shutil
import subprocess
import tarfile
from pathlib import Path
from types import SimpleNamespace

import pytest

from support import assert_matches_record, run_cli, signal_pair, write_pcm

SOURCE = Path(__file__).resolve().parents[2]
# Debian's interpreter: python3-setuptools, -wheel, -build and -numpy serve it.
SYSTEM_PYTHON = Path("/usr/bin/python3")
# Debian's setuptools and wheel as wheels (python3-setuptools-whl,
# python3-wheel-whl): pip's isolated build environment takes them offline.
DEBIAN_WHEELS = Path("/usr/share/python-wheels")
SETTINGS = {"fs": 16000.0, "band_set": 0}

MEASURE = """
import json, sys, bandlvl
print(bandlvl.__file__)
print(json.dumps(bandlvl.measure_files(sys.argv[1], sys.argv[2], 16000, band_set=0).to_dict()))
"""


def environment(tmp_path):
    """The test's environment without the build tree's set-up (its module path, a
    sanitizer runtime), with pip offline and its cache in the test's folder."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")
           and not k.startswith("PIP_")}
    env.update(PIP_NO_INDEX="1", PIP_CACHE_DIR=str(tmp_path / "pip-cache"),
               PIP_DISABLE_PIP_VERSION_CHECK="1")
    # The build uses the jobs the suite was given (ctest's own level when set).
    env["CMAKE_BUILD_PARALLEL_LEVEL"] = (os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL")
                                         or os.environ.get("CTEST_PARALLEL_LEVEL") or "4")
    return env


def run(command, tmp_path, **options):
    done = subprocess.run([str(c) for c in command], env=environment(tmp_path),
                          capture_output=True, text=True, **options)
    assert done.returncode == 0, (f"{' '.join(map(str, command))}:\n"
                                  + done.stdout[-4000:] + done.stderr[-4000:])
    return done


def needs(python, modules, packages):
    if not Path(python).exists():
        pytest.skip(f"no {python}")
    probe = subprocess.run([str(python), "-c", f"import {', '.join(modules)}"], capture_output=True)
    if probe.returncode:
        pytest.skip(f"{', '.join(modules)} not importable by {python} ({packages})")


def needs_debian_wheels():
    for name in ("setuptools", "wheel"):
        if not list(DEBIAN_WHEELS.glob(f"{name}-*.whl")):
            pytest.skip(f"no {name} wheel in {DEBIAN_WHEELS} (python3-{name}-whl)")


def source_copy(tmp_path):
    """A copy of the work tree, so that the build leaves nothing in it."""
    tree = tmp_path / "source"
    shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns(
        ".git", "build", "build-*", "__pycache__", "*.egg-info"))
    return tree


def fresh_venv(python, folder, system_packages):
    options = ["--system-site-packages"] if system_packages else []
    subprocess.run([str(python), "-m", "venv", *options, str(folder)], check=True,
                   capture_output=True)
    return folder / "bin" / "python"


def assert_measures_as_the_command_line(python, venv, tmp_path):
    """The module installed in venv, run outside the source tree, gives the
    command line's JSON line for a pair of files."""
    folder = tmp_path / "pair"
    folder.mkdir(exist_ok=True)
    reference, processed = signal_pair(16000, 2.0, seed=11)
    files = {"reference": write_pcm(folder / "reference.pcm", reference),
             "evaluated": write_pcm(folder / "processed.pcm", processed)}
    status, _, record, _ = run_cli(folder, files["reference"], files["evaluated"], SETTINGS)
    assert status == 0 and record is not None
    printed = run([python, "-c", MEASURE, files["reference"], files["evaluated"]], tmp_path,
                  cwd=folder).stdout.splitlines()
    assert printed[0].startswith(str(venv)), printed[0]
    fields = json.loads(printed[1])
    # The venv's Result as its to_dict() gave it, for the comparison in support.
    result = SimpleNamespace(**{k: v for k, v in fields.items() if k != "bands"},
                             bands=[SimpleNamespace(**band) for band in fields["bands"]],
                             to_dict=lambda: fields)
    assert_matches_record(result, record, files)


def installed_files(venv):
    package = next(venv.glob("lib/python3*/site-packages/bandlvl"))
    return {p.name for p in package.iterdir()}


def test_sdist_holds_the_project_and_installs_offline(tmp_path):
    needs(SYSTEM_PYTHON, ["setuptools", "wheel", "build", "pip", "venv"],
          "python3-setuptools python3-wheel python3-build python3-pip python3-venv")
    tree = source_copy(tmp_path)
    run([SYSTEM_PYTHON, "-m", "build", "--sdist", "--no-isolation", "--outdir", tmp_path / "dist",
         tree], tmp_path)
    (sdist,) = (tmp_path / "dist").glob("bandlvl-*.tar.gz")
    with tarfile.open(sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    # Everything under version control, so the command line and its tests build from it too.
    tracked = subprocess.run(["git", "-C", str(SOURCE), "ls-files"], capture_output=True, text=True)
    if tracked.returncode == 0:
        assert not set(tracked.stdout.splitlines()) - names
    assert {"CMakeLists.txt", "pyproject.toml", "setup.py", "src/app/main.cpp",
            "python/bandlvl/__init__.py", "python/module/bindings.cpp"} <= names

    venv = tmp_path / "venv-sdist"
    python = fresh_venv(SYSTEM_PYTHON, venv, system_packages=True)
    run([python, "-m", "pip", "install", "--no-build-isolation", sdist], tmp_path, cwd=tmp_path)
    assert {"__init__.pyi", "py.typed"} <= installed_files(venv)
    assert_measures_as_the_command_line(python, venv, tmp_path)


def wheel_in_a_fresh_venv(python, tmp_path, system_packages):
    """Builds a wheel with python's pip in its own isolated build environment,
    filled from Debian's wheels offline, installs it into a fresh venv of
    python (without numpy where the venv has none) and checks its measurement."""
    needs_debian_wheels()
    tree = source_copy(tmp_path)
    run([python, "-m", "pip", "wheel", "--find-links", DEBIAN_WHEELS, "--no-deps",
         "--wheel-dir", tmp_path / "wheels", "."], tmp_path, cwd=tree)
    (wheel,) = (tmp_path / "wheels").glob("bandlvl-*.whl")
    venv = tmp_path / "venv-wheel"
    venv_python = fresh_venv(python, venv, system_packages)
    dependencies = [] if system_packages else ["--no-deps"]
    run([venv_python, "-m", "pip", "install", *dependencies, wheel], tmp_path, cwd=tmp_path)
    assert {"__init__.pyi", "py.typed"} <= installed_files(venv)
    assert_measures_as_the_command_line(venv_python, venv, tmp_path)


def test_wheel_built_in_isolation_installs_in_another_venv(tmp_path):
    needs(SYSTEM_PYTHON, ["pip", "venv", "numpy"], "python3-pip python3-venv python3-numpy")
    wheel_in_a_fresh_venv(SYSTEM_PYTHON, tmp_path, system_packages=True)


def other_cpython():
    """A CPython 3.9 or later on the PATH that is not Debian's and the path of its
    Python.h, or None twice."""
    system = SYSTEM_PYTHON.resolve() if SYSTEM_PYTHON.exists() else None
    for name in ("python3", "python"):
        found = shutil.which(name)
        if not found:
            continue
        probe = subprocess.run(
            [found, "-c", "import sys, platform, sysconfig; print(sys.executable); "
                          "print(platform.python_implementation(), *sys.version_info[:2]); "
                          "print(sysconfig.get_paths()['include'])"],
            capture_output=True, text=True, env={k: v for k, v in os.environ.items()
                                                 if k != "PYTHONPATH"})
        if probe.returncode:
            continue
        executable, implementation, headers = probe.stdout.splitlines()
        kind, major, minor = implementation.split()
        if (kind == "CPython" and (int(major), int(minor)) >= (3, 9)
                and Path(executable).resolve() != system):
            return Path(executable), Path(headers) / "Python.h"
    return None, None


def test_wheel_of_another_cpython(tmp_path):
    # Another interpreter has none of Debian's Python packages: its build takes
    # setuptools and wheel from Debian's wheels, and the module runs without
    # numpy (measure_files needs none), which cannot be installed offline.
    python, header = other_cpython()
    if python is None:
        pytest.skip("no CPython 3.9 or later other than Debian's on the PATH")
    if not header.exists():
        pytest.skip(f"{python} has no development headers ({header})")
    needs(python, ["pip", "venv"], f"pip and venv for {python}")
    wheel_in_a_fresh_venv(python, tmp_path, system_packages=False)
