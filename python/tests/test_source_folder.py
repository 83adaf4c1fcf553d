"""Importing bandlvl where the source folder python/bandlvl hides the built
module says what to do, instead of naming the missing extension."""

import subprocess
import sys
from pathlib import Path

PYTHON_FOLDER = Path(__file__).resolve().parents[1]


def test_import_inside_the_source_folder_says_what_to_do():
    # The built module is on PYTHONPATH, as an installed one would be on
    # sys.path; the current folder comes first and hides it.
    run = subprocess.run([sys.executable, "-c", "import bandlvl"], cwd=PYTHON_FOLDER,
                         capture_output=True, text=True)
    assert run.returncode == 1
    last = run.stderr.strip().splitlines()[-1]
    assert last.startswith(f"ImportError: bandlvl was imported from {PYTHON_FOLDER / 'bandlvl'}, "
                           "a source folder without the compiled extension"), last
    assert "Run Python from another folder" in last and "python -m pip install" in last
    # From any other folder the same path gives the built module.
    elsewhere = subprocess.run([sys.executable, "-c", "import bandlvl; print(bandlvl.measure)"],
                               cwd=PYTHON_FOLDER.parent, capture_output=True, text=True)
    assert elsewhere.returncode == 0, elsewhere.stderr
