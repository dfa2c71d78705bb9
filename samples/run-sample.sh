#!/bin/sh
# Runs the whole job on the bundled sample archive: extracts its music into
# out/sample (made anew on each run), converts the extracted song to an RCP
# file and that to a Standard MIDI File, and tells where they are and how to
# play them. The programs are those of build/default when it is there (the
# test command's build), otherwise of a build of the programs alone.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ -f "$root/build/default/CMakeCache.txt" ]; then
  bin=$root/build/default
  cmake --build "$bin" --target VARNOX rcpconv rcp2smf >/dev/null
else
  # No tests, so GoogleTest is not needed.
  bin=$root/build/sample
  generator=
  command -v ninja >/dev/null 2>&1 && [ ! -f "$bin/CMakeCache.txt" ] && generator="-G Ninja"
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$bin" $generator -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$bin" --target VARNOX rcpconv rcp2smf >/dev/null
fi

folder=$root/out/sample
rm -rf "$folder"
mkdir -p "$folder"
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
