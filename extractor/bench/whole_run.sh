#!/usr/bin/env bash
# Whole-run speed of VARNOX against cp of the same output files, side by side
# in one hyperfine run (or a loop of medians without hyperfine).
#   whole_run.sh VARNOX varnox_bench_archive WORKDIR [TOTAL_MIB]
set -euo pipefail
varnox=$(realpath "$1")
maker=$(realpath "$2")
work=$3
mib=${4:-256}
mkdir -p "$work"
work=$(realpath "$work")
cd "$work"
rm -rf ref out cp
mkdir ref out cp
[ -f archive.dat ] || "$maker" archive.dat "$mib"
(cd ref && "$varnox" ../archive.dat > /dev/null)
echo "archive: $(stat -c %s archive.dat) bytes; output: $(du -sb ref | cut -f1) bytes in $(ls ref | wc -l) files"

if command -v hyperfine > /dev/null; then
  hyperfine --warmup 3 --runs 30 --export-json whole_run.json \
    -n VARNOX "cd $work/out && $varnox ../archive.dat > /dev/null" \
    -n cp "cp $work/ref/* $work/cp/"
  python3 - whole_run.json <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
v, c = r["VARNOX"]["median"], r["cp"]["median"]
print(f"median VARNOX {v*1000:.1f} ms, cp {c*1000:.1f} ms, ratio {v/c:.2f}")
PY
else
  median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  for i in $(seq 30); do
    s=$(date +%s%N); (cd out && "$varnox" ../archive.dat > /dev/null); e=$(date +%s%N); echo $(( (e-s)/1000000 )) >> varnox.ms
    s=$(date +%s%N); cp ref/* cp/; e=$(date +%s%N); echo $(( (e-s)/1000000 )) >> cp.ms
  done
  v=$(median < varnox.ms); c=$(median < cp.ms); rm -f varnox.ms cp.ms
  echo "median VARNOX $v ms, cp $c ms, ratio $(awk "BEGIN {printf \"%.2f\", $v/$c}")"
fi
