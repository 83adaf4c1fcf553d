"""Builds the extension with the project's CMake files, so that it is compiled
from the same core sources with the same flags as the command line."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = Path(__file__).resolve().parent
source = here.parent


def project_version():
    text = (source / "CMakeLists.txt").read_text()
    return re.search(r"project\(bandlvl VERSION ([0-9.]+)", text).group(1)


class cmake_build(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "6")
        subprocess.run(
            ["cmake", "-S", str(source), "-B", str(build),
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


setup(
    version=project_version(),
    packages=["bandlvl"],
    package_data={"bandlvl": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("bandlvl._bandlvl", sources=[])],
    cmdclass={"build_ext": cmake_build},
    zip_safe=False,
)
