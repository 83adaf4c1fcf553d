"""Running bandlvl and bandlvl-corpus in the corpus tests, and reading their outputs.

The binaries come from the environment: BANDLVL and BANDLVL_CORPUS (ctest sets both)."""

import csv
import io
import json
import os
import shutil
import struct
import subprocess
import unittest

BANDLVL = os.environ.get("BANDLVL", "bandlvl")
CORPUS = os.environ.get("BANDLVL_CORPUS", "bandlvl-corpus")
# 0 for a build that reads only headerless PCM (no sound file library).
SOUND_FILES = os.environ.get("BANDLVL_SOUND_FILES", "1") == "1"
needs_sound_files = unittest.skipUnless(SOUND_FILES, "this build reads only headerless PCM")


def corpus(*args, cwd=None, check_status=None, timeout=None):
    r = subprocess.run([CORPUS, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                       stdin=subprocess.DEVNULL, timeout=timeout)
    if check_status is not None and r.returncode != check_status:
        raise AssertionError(f"bandlvl-corpus {' '.join(map(str, args))}: status {r.returncode}, "
                             f"expected {check_status}\n{r.stdout}\n{r.stderr}")
    return r


def bandlvl_json(reference, processed, work, options=(), vad=None, mask=None):
    """The --json record of one bandlvl run, parsed."""
    out = os.path.join(work, "bandlvl.jsonl")
    if os.path.exists(out):
        os.remove(out)
    argv = [BANDLVL, "-i", reference, "-o", processed, "-t", os.path.join(work, "bandlvl.txt"), *options,
            "--quiet", "--json", out]
    if vad:
        argv += ["-v", vad]
    if mask:
        argv += ["-s", mask]
    r = subprocess.run(argv, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"{argv}: status {r.returncode}\n{r.stdout}")
    with open(out) as f:
        return json.loads(f.read())


def copy_record(table, to):
    """Copies the record of how a table was made along with a copy of its rows."""
    shutil.copy(table + ".settings.json", to + ".settings.json")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def read_jsonl(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def single_bits(value):
    """The bit pattern of a value rounded to single precision (from text or a number)."""
    return struct.unpack("<I", struct.pack("<f", float(value)))[0]


def double_bits(value):
    return struct.unpack("<Q", struct.pack("<d", float(value)))[0]


def single(value):
    return struct.unpack("<f", struct.pack("<f", float(value)))[0]


def write_list(path, rows, columns=("id", "reference", "processed")):
    with open(path, "w") as f:
        f.write("\t".join(columns) + "\n")
        for row in rows:
            f.write("\t".join(row) + "\n")
