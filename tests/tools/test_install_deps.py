"""tools/install_deps.sh against stand-ins for dpkg, dpkg-query, apt-get, id and sudo.

    python3 -m unittest tests/tools/test_install_deps.py

The stand-ins read a made-up package database and record what they are asked
to do, so that nothing is installed.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "tools", "install_deps.sh")

# Each stand-in logs its arguments to $LOG; dpkg-query answers from $INSTALLED
# ("name arch" per line, the packages installed).
STAND_INS = {
    "dpkg": """#!/bin/bash
echo "dpkg $*" >> "$LOG"
case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) printf '%s\\n' $FOREIGN ;;
esac
""",
    "dpkg-query": """#!/bin/bash
name=${@: -1}
found=1
while read -r package arch; do
  if [[ $name == "$package" || $name == "$package:$arch" ]]; then
    if [[ $* == *Version* ]]; then echo 2.36; else echo "install ok installed $arch"; fi
    found=0
  fi
done < "$INSTALLED"
((found == 0)) || echo "dpkg-query: no packages found matching $name" >&2
exit $found
""",
    "apt-get": """#!/bin/bash
echo "apt-get $*" >> "$LOG"
""",
    "id": """#!/bin/bash
echo "$USER_ID"
""",
    "sudo": """#!/bin/bash
echo "sudo $*" >> "$LOG"
""",
}

BASE = ["cmake", "g++", "make", "pkg-config", "libsndfile1-dev", "libfftw3-dev", "libcli11-dev",
        "nlohmann-json3-dev", "libboost-math-dev"]


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        for name, text in STAND_INS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        # The script's only other outside command.
        os.symlink(shutil.which("grep"), os.path.join(self.bin, "grep"))
        self.log = os.path.join(self.dir, "log")

    def run_script(self, installed, *groups, user=0, sudo=True, foreign="arm64 s390x"):
        if not sudo and os.path.exists(os.path.join(self.bin, "sudo")):
            os.remove(os.path.join(self.bin, "sudo"))
        open(self.log, "w").close()
        db = os.path.join(self.dir, "installed")
        with open(db, "w") as f:
            f.writelines(f"{line}\n" for line in installed)
        env = {"PATH": self.bin, "LOG": self.log, "INSTALLED": db, "USER_ID": str(user), "FOREIGN": foreign}
        r = subprocess.run([shutil.which("bash"), SCRIPT, *groups], env=env, capture_output=True, text=True)
        with open(self.log) as f:
            return r, f.read().splitlines()

    def installs(self, calls):
        lines = [c for c in calls if " install " in c]
        self.assertLessEqual(len(lines), 1, calls)
        return lines[0].split(" install -y --no-install-recommends ")[1].split() if lines else []

    def test_a_package_of_another_architecture_is_not_present(self):
        installed = [f"{p} amd64" for p in BASE if p != "libsndfile1-dev"] + ["libsndfile1-dev arm64",
                                                                                "libsndfile1-dev s390x"]
        r, calls = self.run_script(installed)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.installs(calls), ["libsndfile1-dev"])
        self.assertIn("installing the missing Debian packages: libsndfile1-dev", r.stdout)

    def test_packages_for_all_architectures_and_named_architectures(self):
        installed = [f"{p} amd64" for p in BASE if p != "nlohmann-json3-dev"] + ["nlohmann-json3-dev all",
                                                                                   "libc6 amd64"]
        r, calls = self.run_script(installed)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(calls, ["dpkg --print-architecture"])  # nothing to install, not even an update
        r, calls = self.run_script(installed + ["libfftw3-dev arm64"], "cross")
        wanted = self.installs(calls)
        self.assertIn("libfftw3-dev:s390x", wanted)
        self.assertNotIn("libfftw3-dev:arm64", wanted)
        self.assertIn("libc6:arm64=2.36", wanted)

    def test_no_name_is_listed_twice(self):
        r, calls = self.run_script(["libc6 amd64"], "test", "bench", "cross", "clang", "fuzz")
        self.assertEqual(r.returncode, 0, r.stderr)
        wanted = self.installs(calls)
        self.assertEqual(len(wanted), len(set(wanted)), wanted)
        for name in ("nlohmann-json3-dev", "python3-numpy", "clang-14"):
            self.assertEqual(wanted.count(name), 1, name)
        with open(SCRIPT) as f:
            text = f.read()
        self.assertEqual(text.count("nlohmann-json3-dev"), 1)

    def test_without_root_and_sudo_one_line_names_what_to_install(self):
        installed = [f"{p} amd64" for p in BASE if p not in ("cmake", "libgtest-dev")]
        r, calls = self.run_script(installed, "test", user=1000, sudo=False, foreign="arm64")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertTrue(lines[0].startswith("install_deps.sh: not root and no sudo; as root, run: apt-get update && "
                                            "apt-get install -y --no-install-recommends cmake libgtest-dev "),
                        lines[0])
        self.assertNotIn("sudo:", r.stderr)
        self.assertFalse([c for c in calls if c.startswith("apt-get")], calls)
        # A foreign architecture still to add goes into the same line.
        r, calls = self.run_script(installed, "cross", user=1000, sudo=False, foreign="arm64")
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        self.assertIn("as root, run: dpkg --add-architecture s390x && apt-get update && apt-get install", r.stderr)
        self.assertIn(" g++-s390x-linux-gnu ", r.stderr)

    def test_through_sudo_when_not_root(self):
        installed = [f"{p} amd64" for p in BASE if p != "cmake"]
        r, calls = self.run_script(installed, user=1000)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("sudo apt-get update", calls)
        self.assertEqual(self.installs(calls), ["cmake"])
        # Nothing missing: neither sudo nor root is needed.
        r, calls = self.run_script(installed + ["cmake amd64"], user=1000, sudo=False)
        self.assertEqual((r.returncode, r.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
