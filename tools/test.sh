#!/usr/bin/env bash
# The test command: installs the Debian packages that building and testing
# need when they are missing (tools/install_deps.sh test: as root, or through
# sudo), then configures, builds and runs the whole suite (preset dev).
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, when set, give the job
# counts; otherwise every processor is used.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install_deps.sh test
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
exec cmake --workflow --preset dev
