"""Both executables under hostile conditions: outputs that are another user's
links in a shared folder, address-space limits over thread counts, and outputs
on a file system without locks.

    BANDLVL=... BANDLVL_CORPUS=... python3 -m unittest tests/corpus/test_limits_and_links.py
"""

import errno
import os
import random
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_fixtures import signal_pair, write_pcm  # noqa: E402
from corpus_support import BANDLVL, CORPUS, read_bytes  # noqa: E402
from test_corpus import TempDirTest  # noqa: E402

NOBODY = 65534
MIB = 1 << 20  # prlimit takes the limit in bytes (it reads no suffix such as M)


def run(argv, cwd, prefix=()):
    return subprocess.run([*prefix, *argv], cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=300)


class Work(TempDirTest):
    def make_pairs(self, count, samples):
        rng = random.Random(5)
        for k in range(count):
            ref, proc = signal_pair(rng, samples, 16000)
            write_pcm(self.path("ref", f"p{k:03d}.pcm"), ref)
            write_pcm(self.path("proc", f"p{k:03d}.pcm"), proc)


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "needs root: a link of another user is made with chown -h")
class SharedFolderLinks(Work):
    """A link in a sticky folder that everyone may write is followed only when it
    is the caller's or the folder owner's, by every output of both executables;
    elsewhere links are followed as a shell's >> follows them."""

    def test_links_of_others_in_sticky_shared_folders_are_not_followed(self):
        self.make_pairs(1, 3200)
        pair = ["-i", "ref/p000.pcm", "-o", "proc/p000.pcm", "-r", "16000", "--quiet"]
        folders = ["--reference-dir", "ref", "--processed-dir", "proc", "-r", "16000", "-q"]
        outputs = [(BANDLVL, pair + ["-t", "shared/out"]),
                   (BANDLVL, pair + ["-t", "t.txt", "--json", "shared/out"]),
                   (BANDLVL, pair + ["-t", "t.txt", "--frames", "shared/out"]),
                   (CORPUS, folders + ["--csv", "shared/out"]),
                   (CORPUS, folders + ["--jsonl", "shared/out"]),
                   (CORPUS, folders + ["--csv", "t.csv", "--summary", "shared/out"])]
        # folder mode, folder owner, link owner, refused
        cases = [(0o1777, 0, NOBODY, True),
                 (0o1777, 0, 0, False),            # the caller's own link
                 (0o1777, NOBODY, NOBODY, False),  # the folder owner's link
                 (0o0777, 0, NOBODY, False)]       # not sticky: not guarded
        precious = b"precious\n"
        for mode, folder_owner, link_owner, refused in cases:
            for binary, argv in outputs:
                with self.subTest(mode=oct(mode), folder_owner=folder_owner, link_owner=link_owner,
                                  tool=os.path.basename(binary), output=argv[-2]):
                    shared = self.path("shared")
                    shutil.rmtree(shared, ignore_errors=True)
                    os.mkdir(shared)
                    os.chmod(shared, mode)
                    os.chown(shared, folder_owner, folder_owner)
                    with open(self.path("target"), "wb") as f:
                        f.write(precious)
                    os.symlink(self.path("target"), os.path.join(shared, "out"))
                    os.lchown(os.path.join(shared, "out"), link_owner, link_owner)
                    r = run([binary, *argv], self.dir)
                    if refused:
                        self.assertEqual(r.returncode, 1, r.stderr)
                        self.assertIn(f"shared/out is a symbolic link of user {NOBODY} in the folder shared that "
                                      "everyone may write (sticky): an output does not follow another user's link "
                                      "there\n", r.stderr)
                        self.assertEqual(read_bytes(self.path("target")), precious)
                    else:
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertNotEqual(read_bytes(self.path("target")), precious)


@unittest.skipUnless(shutil.which("prlimit"), "prlimit (util-linux) is missing")
@unittest.skipIf(os.environ.get("BANDLVL_SANITIZED") == "1",
                 "a sanitized build reserves more address space than any limit here")
class AddressSpaceLimits(Work):
    """Under an address-space limit a run ends with its result or with one clear
    message and status 1, never with an abort, whatever its thread count."""

    def check_table(self, argv, counts, limits, option, output, tool):
        unlimited = run([*argv, option, "1"], self.dir)
        self.assertEqual(unlimited.returncode, 0, unlimited.stderr)
        expected = read_bytes(self.path(output))
        for count in counts:
            for limit in limits:
                with self.subTest(count=count, limit_mib=limit):
                    os.remove(self.path(output))
                    r = run([*argv, option, str(count)], self.dir, prefix=("prlimit", f"--as={limit * MIB}"))
                    self.assertNotIn("terminate", r.stderr)
                    self.assertIn(r.returncode, (0, 1), r.stderr)  # never a signal (134: abort)
                    if r.returncode == 0:
                        self.assertEqual(read_bytes(self.path(output)), expected)
                    else:
                        lines = r.stderr.splitlines()
                        self.assertTrue(lines and lines[-1].startswith(tool + ": "), r.stderr)

    def test_bandlvl_under_limits_for_any_thread_count(self):
        self.make_pairs(1, 64000)
        argv = [BANDLVL, "-i", "ref/p000.pcm", "-o", "proc/p000.pcm", "-t", "t.txt", "-r", "16000",
                "-f", "4096", "-l", "4096", "-m", "--quiet"]
        self.check_table(argv, (1, 16, 256), (16, 32, 128, 512), "--threads", "t.txt", "bandlvl")

    def test_bandlvl_corpus_under_limits_for_any_worker_count(self):
        self.make_pairs(130, 1600)
        argv = [CORPUS, "--reference-dir", "ref", "--processed-dir", "proc", "-r", "16000", "--csv", "t.csv", "-q"]
        self.check_table(argv, (1, 16, 128), (16, 24, 256, 1024), "-j", "t.csv", "bandlvl-corpus")


@unittest.skipUnless(os.environ.get("BANDLVL_NO_LOCKS"), "the library that fails lock calls is not given")
@unittest.skipIf(os.environ.get("BANDLVL_SANITIZED") == "1",
                 "a preloaded library cannot come before the address sanitizer's runtime")
class WithoutLocks(Work):
    """Where the file system has no locks, a corpus run says once that its outputs
    are not guarded against a second run, and still writes them whole."""

    def test_one_warning_and_the_same_table(self):
        self.make_pairs(3, 1600)
        argv = [CORPUS, "--reference-dir", "ref", "--processed-dir", "proc", "-r", "16000", "-q",
                "--csv", "t.csv", "--jsonl", "t.jsonl"]
        self.assertEqual(run(argv, self.dir).returncode, 0)
        expected = [read_bytes(self.path(name)) for name in ("t.csv", "t.jsonl")]
        for error in (errno.ENOLCK, errno.EOPNOTSUPP, errno.ENOSYS):
            with self.subTest(error=errno.errorcode[error]):
                env = dict(os.environ, LD_PRELOAD=os.environ["BANDLVL_NO_LOCKS"], BANDLVL_LOCK_ERRNO=str(error))
                r = subprocess.run(argv, cwd=self.dir, capture_output=True, text=True, env=env, timeout=300)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "bandlvl-corpus: warning: the file system of t.csv and t.jsonl has no "
                                 "locks: a second run on these outputs would not be refused\n")
                self.assertEqual([read_bytes(self.path(name)) for name in ("t.csv", "t.jsonl")], expected)


if __name__ == "__main__":
    unittest.main()
