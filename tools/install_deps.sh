#!/usr/bin/env bash
# Installs the Debian packages that building and testing bandlvl need, when
# they are missing, and says which it installs. Run as root or through sudo;
# without either, it names the packages to install in one line and exits 1.
#   tools/install_deps.sh           building the tools (g++, cmake, libsndfile, FFTW; CLI11,
#                                   the JSON library and Boost.Math for bandlvl-corpus)
#   tools/install_deps.sh python    the same and what building the Python package needs:
#                                   Python's headers, pybind11, setuptools, wheel and build,
#                                   pip, venv, numpy, and setuptools and wheel as wheels
#                                   (/usr/share/python-wheels) for pip's isolated builds
#   tools/install_deps.sh test      the same and the test suite (GoogleTest,
#                                   the JSON library, Python with matplotlib and scipy,
#                                   Chromium for the report pages)
#                                   and the Python module with its tests
#   tools/install_deps.sh fuzz      the fuzz targets' clang with its sanitizer
#                                   and libFuzzer runtimes (fuzz/run.sh)
#   tools/install_deps.sh clang     clang++-14 for the suite built with clang
#   tools/install_deps.sh cross     cross compilers, qemu-user and the arm64 and
#                                   s390x libraries (Debian multiarch) for the
#                                   suites under emulation
#   tools/install_deps.sh package   dpkg-dev for cpack's Debian package
#   tools/install_deps.sh bench     GNU time (the peak memory that
#                                   bench/whole_runs.sh shows), numpy for its
#                                   numpy script, Google Benchmark
#   tools/install_deps.sh cluster   Slurm with munge and GNU parallel, for the tests that
#                                   run bandlvl-corpus as a job array on one node and
#                                   over parallel
# Groups may be combined: tools/install_deps.sh test clang cross.
set -euo pipefail
packages=(cmake g++ make pkg-config libsndfile1-dev libfftw3-dev libcli11-dev nlohmann-json3-dev libboost-math-dev)
foreign_architectures=()
python_packages=(python3 python3-dev pybind11-dev python3-numpy python3-setuptools python3-wheel
                 python3-build python3-pip python3-venv python3-setuptools-whl python3-wheel-whl)
for group in "$@"; do
  case $group in
    # lame: the sound-format tests encode their MP3 files with it. python3-scipy: the
    # figures of bandlvl-corpus compare are checked against scipy.stats; chromium: the
    # report pages are loaded in a headless browser. python3-soundfile: the Python tests
    # read WAV files as researchers do; mypy: the Python stub is checked with it.
    python) packages+=("${python_packages[@]}") ;;
    test) packages+=(libgtest-dev python3-matplotlib python3-scipy chromium
                     "${python_packages[@]}" python3-pybind11 python3-pytest lame
                     python3-soundfile mypy) ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev llvm-14) ;;
    clang) packages+=(clang-14) ;;
    cross)
      foreign_architectures=(arm64 s390x)
      packages+=(g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user
                 libc6:arm64 libc6:s390x libstdc++6:arm64 libstdc++6:s390x
                 libsndfile1-dev:arm64 libsndfile1-dev:s390x libgtest-dev:arm64 libgtest-dev:s390x
                 libfftw3-dev:arm64 libfftw3-dev:s390x) ;;
    package) packages+=(dpkg-dev file) ;;
    bench) packages+=(time python3-numpy libbenchmark-dev) ;;
    cluster) packages+=(slurm-wlm munge parallel) ;;
    *) echo "install_deps.sh: unknown group $group (python, test, fuzz, clang, cross, package, bench, cluster)" >&2; exit 2 ;;
  esac
done

# A package is present when it is installed for this machine's architecture
# (or for all): an arm64 libsndfile1-dev does not build a native bandlvl. A
# name with an architecture (libc6:arm64) asks for that architecture.
native=$(dpkg --print-architecture)
installed() {
  local name=${1%%:*} arch=${1#*:}
  [[ $1 == *:* ]] || arch=$native
  dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
    grep -Eq "^install ok installed ($arch|all)\$"
}

missing=()
declare -A listed=()
for p in "${packages[@]}"; do
  [[ -z ${listed[$p]:-} ]] || continue  # groups share some packages: each is listed once
  listed[$p]=1
  installed "$p" || missing+=("$p")
done
new_architectures=()
for arch in "${foreign_architectures[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || new_architectures+=("$arch")
done
((${#missing[@]} || ${#new_architectures[@]})) || exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    # No way to become root here: say in one line what to run as root.
    commands=()
    for arch in "${new_architectures[@]}"; do commands+=("dpkg --add-architecture $arch &&"); done
    echo "install_deps.sh: not root and no sudo; as root, run: ${commands[*]}${commands[*]:+ }apt-get update &&" \
         "apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi

for arch in "${new_architectures[@]}"; do
  echo "install_deps.sh: adding the Debian architecture $arch (dpkg --add-architecture $arch)"
  "${as_root[@]}" dpkg --add-architecture "$arch"
done
if ((${#missing[@]})); then
  echo "install_deps.sh: installing the missing Debian packages: ${missing[*]}"
  # A foreign libc must be the host's version (the two share files), so that
  # installing it never upgrades the host's libc; the mirror may not carry the
  # same updates for every architecture.
  for i in "${!missing[@]}"; do
    [[ ${missing[i]} != libc6:* ]] || missing[i]+="=$(dpkg-query -W -f='${Version}' "libc6:$native")"
  done
  "${as_root[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
else
  "${as_root[@]}" apt-get update
fi
