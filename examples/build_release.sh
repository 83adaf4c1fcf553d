#!/usr/bin/env bash
# Builds the tools of the release preset for the example scripts: installs the Debian packages
# that building needs when they are missing (tools/install_deps.sh: as root, or through sudo),
# then configures and builds. All messages go to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install_deps.sh >&2
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset release >&2
cmake --build --preset release >&2
