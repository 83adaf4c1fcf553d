#!/usr/bin/env bash
# Builds the Debian package (preset release, cpack -G DEB), unpacks it into a
# temporary root with dpkg -x and runs the packaged tool from there: its
# version, and a measurement of the example pair that must give the same
# report bytes as the tool of the build folder, and a corpus table of that pair
# with bandlvl-corpus the same as the built one's. Also checks the package's
# files and declared dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cmake --preset release
cmake --build --preset release
(cd build/release && rm -f bandlvl_*.deb && cpack -G DEB)
deb=$(ls build/release/bandlvl_*.deb)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg -x "$deb" "$unpacked"

fail() { echo "test_package.sh: $*" >&2; exit 1; }
for f in usr/bin/bandlvl usr/bin/bandlvl-plot usr/share/man/man1/bandlvl.1 usr/bin/bandlvl-corpus \
         usr/bin/bandlvl-plot-corpus usr/share/man/man1/bandlvl-corpus.1; do
  [ -e "$unpacked/$f" ] || fail "$deb lacks /$f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for p in libsndfile1 libstdc++6 python3; do
  [[ $depends == *"$p"* ]] || fail "$deb does not depend on $p (Depends: $depends)"
done

version=$("$unpacked/usr/bin/bandlvl" --version)
[ "$version" = "bandlvl $(sed -n 's/^project(bandlvl VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
  fail "the packaged bandlvl --version says: $version"

measure() {  # $1: the tool, $2: the results file
  (cd "$root/examples" && "$1" -i reference.pcm -o processed.pcm -v vad.pcm -t "$2" -r 16000 -k 0 --quiet &&
     "$1" -i reference.pcm -o processed.pcm -t "$2" -r 16000 -k 0 -m --quiet)
}
measure "$unpacked/usr/bin/bandlvl" "$unpacked/packaged.txt"
measure "$root/build/release/bandlvl" "$unpacked/built.txt"
# A report begins with the command line: compare with the tool's and the
# results file's paths replaced.
cmp <(sed "s|$unpacked/usr/bin/bandlvl|BANDLVL|; s|$unpacked/packaged.txt|RESULTS|" "$unpacked/packaged.txt") \
    <(sed "s|$root/build/release/bandlvl|BANDLVL|; s|$unpacked/built.txt|RESULTS|" "$unpacked/built.txt") ||
  fail "the packaged tool's report differs from the built tool's"
grep -q "Ener Ratio (Out/In) for critical band 21" "$unpacked/packaged.txt" || fail "no per-band report"
# The packaged bandlvl-corpus on the example pair: the table of the built one.
printf 'id\treference\tprocessed\tvad\nexample\treference.pcm\tprocessed.pcm\tvad.pcm\n' >"$unpacked/pairs.tsv"
cp examples/*.pcm "$unpacked/"
"$unpacked/usr/bin/bandlvl-corpus" --list "$unpacked/pairs.tsv" -r 16000 -k 0 -q --csv "$unpacked/packaged.csv"
"$root/build/release/bandlvl-corpus" --list "$unpacked/pairs.tsv" -r 16000 -k 0 -q --csv "$unpacked/built.csv"
cmp "$unpacked/packaged.csv" "$unpacked/built.csv" || fail "the packaged corpus table differs from the built one's"
echo "test_package.sh: $deb: $version, Depends: $depends; the example reports and corpus tables are the same"
