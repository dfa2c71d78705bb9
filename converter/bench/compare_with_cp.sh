#!/bin/sh
# Times the whole rcpconv run on the largest song against cp copying the
# RCP file it writes, side by side in one hyperfine run, and prints the
# medians and their ratio.
#
#   compare_with_cp.sh BUILD_DIR [RUNS]
#
# BUILD_DIR is a build with TH02_BENCH=ON (it holds converter/rcpconv and
# converter/bench/rcpconv_write_largest_song).
set -eu
build=$(cd "$1" && pwd)
runs=${2:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/converter/bench/rcpconv_write_largest_song" SONG.MMD
"$build/converter/rcpconv" SONG.MMD SONG.RCP
echo "SONG.MMD: $(wc -c < SONG.MMD) bytes, SONG.RCP: $(wc -c < SONG.RCP) bytes"

hyperfine -N --warmup 30 --runs "$runs" --export-json times.json \
  -n rcpconv "$build/converter/rcpconv SONG.MMD OUT.RCP" \
  -n cp "cp SONG.RCP COPY.RCP"
cmp OUT.RCP SONG.RCP

python3 - times.json <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
rcpconv, cp = results["rcpconv"]["median"], results["cp"]["median"]
print(f"median rcpconv {rcpconv * 1e3:.3f} ms, cp {cp * 1e3:.3f} ms, ratio {rcpconv / cp:.2f}")
PY
