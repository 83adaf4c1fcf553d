"""Runs pytest on the files given, for ctest: exit status 77 (skipped) when
pytest is missing or when every test of the run skipped, so that ctest reports
the skip instead of a pass."""

import sys

try:
    import pytest
except ImportError:
    print("skipped: pytest not installed (python3-pytest)")
    sys.exit(77)


class outcome_counter:
    def __init__(self):
        self.ran = 0
        self.skipped = 0

    def pytest_runtest_logreport(self, report):
        if report.skipped:
            self.skipped += 1
        elif report.when == "call":
            self.ran += 1


counter = outcome_counter()
status = pytest.main(["-q", "-rs", "-p", "no:cacheprovider", *sys.argv[1:]], plugins=[counter])
if status == 0 and counter.ran == 0 and counter.skipped > 0:
    sys.exit(77)
sys.exit(int(status))
