#!/usr/bin/env bash
# Installs the Debian packages that building and testing bandlvl need, when
# they are missing. Run as root (or through sudo).
#   tools/install_deps.sh        the build and the test suite (g++), the Python module
#   tools/install_deps.sh fuzz   the same and the fuzz targets' clang with its
#                                sanitizer and libFuzzer runtimes (fuzz/run.sh)
#   tools/install_deps.sh cluster the same and Slurm with munge and GNU parallel, for the
#                                tests that run bandlvl-corpus as a job array on one node
#                                and over parallel
set -euo pipefail
packages=(cmake g++ make pkg-config libsndfile1-dev libcli11-dev nlohmann-json3-dev libgtest-dev
          python3-matplotlib python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
          python3-setuptools python3-wheel python3-pip python3-venv)
fuzz_packages=(clang-14 libclang-rt-14-dev llvm-14)
cluster_packages=(slurm-wlm munge parallel)
for group in "$@"; do
  case $group in
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    cluster) packages+=("${cluster_packages[@]}") ;;
    *) echo "install_deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
fi
