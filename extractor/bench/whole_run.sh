#!/usr/bin/env bash
# Whole-run speed of VARNOX against cp of the same output files, side by side
# in one hyperfine run (or interleaved runs without hyperfine), in two cases:
# into an empty directory (each run gets a fresh one, as an archive is
# usually extracted), and over the files of the run before.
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
echo "archive: $(stat -L -c %s archive.dat) bytes; output: $(du -sb ref | cut -f1) bytes in $(ls ref | wc -l) files"

run_varnox="cd $work/out && $varnox ../archive.dat > /dev/null"
run_cp="cp $work/ref/* $work/cp/"
fresh="rm -rf $work/out $work/cp && mkdir $work/out $work/cp"

if command -v hyperfine > /dev/null; then
  for case in empty over; do
    prepare=(); [ $case = empty ] && prepare=(--prepare "$fresh")
    hyperfine --warmup 3 --runs 30 "${prepare[@]}" --export-json "whole_run_$case.json" \
      -n VARNOX "$run_varnox" -n cp "$run_cp"
    python3 - "whole_run_$case.json" "$case" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
v, c = r["VARNOX"]["median"], r["cp"]["median"]
where = {"empty": "into empty directories", "over": "over existing files"}[sys.argv[2]]
print(f"{where}: median VARNOX {v*1000:.1f} ms, cp {c*1000:.1f} ms, ratio {v/c:.2f}")
PY
  done
else
  median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  ms() { local s e; s=$(date +%s%N); sh -c "$1"; e=$(date +%s%N); echo $(( (e-s)/1000000 )); }
  for case in empty over; do
    rm -f varnox.ms cp.ms
    for i in $(seq 30); do
      [ $case = empty ] && sh -c "$fresh"
      ms "$run_varnox" >> varnox.ms
      ms "$run_cp" >> cp.ms
    done
    v=$(median < varnox.ms); c=$(median < cp.ms); rm -f varnox.ms cp.ms
    where=$([ $case = empty ] && echo "into empty directories" || echo "over existing files")
    echo "$where: median VARNOX $v ms, cp $c ms, ratio $(awk "BEGIN {printf \"%.2f\", $v/$c}")"
  done
fi
