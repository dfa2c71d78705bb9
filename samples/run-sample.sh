#!/bin/sh
# Builds the programs and runs the whole job on the bundled sample archive:
# extracts its music into a fresh folder under out/, converts the extracted
# song to an RCP file and that to a Standard MIDI File, and tells where they
# are and how to play them.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cmake --preset default >/dev/null
targets="VARNOX rcpconv"
[ -f sequencer/CMakeLists.txt ] && targets="$targets rcp2smf"
# shellcheck disable=SC2086
cmake --build --preset default --target $targets >/dev/null
bin=$root/build/default

mkdir -p out
folder=$(mktemp -d "$root/out/sample.XXXXXX")
cd "$folder"
echo "== VARNOX $root/samples/sample.dat (in $folder)"
"$bin/extractor/VARNOX" "$root/samples/sample.dat"
echo "== rcpconv TUNE.MMD"
"$bin/converter/rcpconv" TUNE.MMD
echo "RCP file: $folder/TUNE.RCP"
if [ -x "$bin/sequencer/rcp2smf" ]; then
  echo "== rcp2smf TUNE.RCP"
  "$bin/sequencer/rcp2smf" TUNE.RCP
  echo "MIDI file: $folder/TUNE.mid"
fi
if command -v timidity >/dev/null 2>&1; then
  echo "Play it: timidity $folder/TUNE.RCP"
else
  echo "To play it, install TiMidity++ (Debian: apt-get install timidity) and run: timidity $folder/TUNE.RCP"
fi
