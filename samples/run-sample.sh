#!/bin/sh
# Builds the programs and runs the whole job on the bundled sample archive:
# extracts its music into a fresh folder under out/, converts the extracted
# song to an RCP file and that to a Standard MIDI File, and tells where they
# are and how to play them.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# A build of the programs alone (no tests, so GoogleTest is not needed).
bin=$root/build/sample
generator=
command -v ninja >/dev/null 2>&1 && [ ! -f "$bin/CMakeCache.txt" ] && generator="-G Ninja"
# shellcheck disable=SC2086
cmake -S "$root" -B "$bin" $generator -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$bin" --target VARNOX rcpconv rcp2smf >/dev/null

mkdir -p out
folder=$(mktemp -d "$root/out/sample.XXXXXX")
cd "$folder"
echo "== VARNOX $root/samples/sample.dat (in $folder)"
"$bin/extractor/VARNOX" "$root/samples/sample.dat"
echo "== rcpconv TUNE.MMD"
"$bin/converter/rcpconv" TUNE.MMD
echo "RCP file: $folder/TUNE.RCP"
echo "== rcp2smf TUNE.RCP"
"$bin/sequencer/rcp2smf" TUNE.RCP
echo "MIDI file: $folder/TUNE.mid"
if command -v timidity >/dev/null 2>&1; then
  echo "Play it: timidity $folder/TUNE.RCP   (or any MIDI player: $folder/TUNE.mid)"
else
  echo "Play it with any MIDI player: $folder/TUNE.mid"
  echo "or install TiMidity++ (Debian: apt-get install timidity) and run: timidity $folder/TUNE.RCP"
fi
