#!/bin/sh
# Converting a collection: `rcp2smf -d` on 1,000 songs of 20 to 60 KB beside
# `cp` of its 1,000 SMFs into one folder, both writing new files each run,
# timed side by side by hyperfine. Run from the bench build:
#   sequencer/bench/collection_bench.sh build/bench [RUNS]
set -eu
build=$1
runs=${2:-10}
rcp2smf=$build/sequencer/rcp2smf
songs=$build/sequencer/bench/collection_songs
command -v hyperfine >/dev/null || { echo "hyperfine is not installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/rcp2smf-collection.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$songs" 1000 "$work/songs"
"$rcp2smf" -q -d "$work/smf" "$work"/songs/*.RCP
echo "songs: $(du -sk "$work/songs" | cut -f1) KB, SMFs: $(du -sk "$work/smf" | cut -f1) KB; processors: $(nproc)"
hyperfine --runs "$runs" --warmup 1 --export-json "$work/times.json" \
  --prepare "rm -rf '$work/out'" -n "rcp2smf -d" "'$rcp2smf' -q -d '$work/out' '$work'/songs/*.RCP" \
  --prepare "rm -rf '$work/copy' && mkdir '$work/copy'" -n "cp" "cp '$work'/smf/*.mid '$work/copy/'"
python3 - "$work/times.json" <<'PY' || true
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
medians = {r["command"]: statistics.median(r["times"]) for r in results}
for name, median in medians.items():
    print(f"{name}: median {median * 1000:.1f} ms")
print(f"ratio rcp2smf -d / cp: {medians['rcp2smf -d'] / medians['cp']:.2f}")
PY
