"""Builds the extension with the project's CMake files, so that it is compiled
from the same core sources with the same flags as the command line. The
package's metadata is in pyproject.toml; its Python files are in python/bandlvl."""

import hashlib
import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import setuptools
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.install import install

here = Path(__file__).resolve().parent
# setuptools' own build folders (pip builds in the source tree), beside the
# CMake presets' build/NAME.
build_base = "build/python-package"
needs = ("python3-setuptools python3-wheel for Debian's interpreter; "
         "python3-setuptools-whl python3-wheel-whl for pip's --find-links /usr/share/python-wheels; "
         "python/README.md says more")


def refuse(text):
    sys.exit(f"bandlvl: {text} ({needs})")


def check_build_packages():
    # Without these the build would stop later, with a message that does not
    # name the cause: "invalid command 'bdist_wheel'", or a package named UNKNOWN.
    if int(setuptools.__version__.split(".")[0]) < 61:
        refuse(f"setuptools {setuptools.__version__} of {sys.executable} does not read "
               "pyproject.toml's metadata: version 61 or later is needed")
    # A wheel's metadata (dist_info) needs bdist_wheel as well; setuptools 70.1
    # and later have their own.
    wheel_commands = {"bdist_wheel", "dist_info", "editable_wheel"}
    if (wheel_commands & set(sys.argv) and importlib.util.find_spec("wheel") is None
            and importlib.util.find_spec("setuptools.command.bdist_wheel") is None):
        refuse(f"making a wheel needs the wheel package, which {sys.executable} lacks")


def project_version():
    text = (here / "CMakeLists.txt").read_text()
    return re.search(r"project\(bandlvl VERSION ([0-9.]+)", text).group(1)


class cmake_build(build_ext):
    def build_extension(self, ext):
        if shutil.which("cmake") is None:
            sys.exit("bandlvl: cmake not found (Debian: cmake; tools/install_deps.sh python "
                     "installs everything the build needs)")
        # One CMake build folder per interpreter: two of one version (Debian's
        # and another) share build_temp, and CMake keeps the first one's findings.
        interpreter = hashlib.sha256(sys.executable.encode()).hexdigest()[:12]
        build = Path(self.build_temp).resolve() / f"cmake-{interpreter}"
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(
            ["cmake", "-S", str(here), "-B", str(build),
             "-DCMAKE_BUILD_TYPE=Release",
             "-DBANDLVL_BUILD_TESTS=OFF",
             "-DBANDLVL_BUILD_PYTHON=ON",
             f"-DPython3_EXECUTABLE={sys.executable}",
             f"-DBANDLVL_PYTHON_OUTPUT={target}"],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "bandlvl_python", "-j", jobs],
                       check=True)
        if not target.exists():
            raise RuntimeError(f"the CMake build did not produce {target}")


class install_any_layout(install):
    # Debian's setuptools (the wheel in /usr/share/python-wheels as well) asks
    # the install command for the options install_layout and prefix_option,
    # which only Debian's interpreter has: without them, another interpreter's
    # wheel build stops with "AttributeError: install_layout".
    def initialize_options(self):
        super().initialize_options()
        for name in ("install_layout", "prefix_option"):
            if not hasattr(self, name):
                setattr(self, name, None)


check_build_packages()
setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["bandlvl"],
    package_data={"bandlvl": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("bandlvl._bandlvl", sources=[])],
    cmdclass={"build_ext": cmake_build, "install": install_any_layout},
    options={"build": {"build_base": build_base}},
    zip_safe=False,
)
