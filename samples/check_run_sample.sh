#!/bin/sh
# check_run_sample.sh ROOT
# Runs the sample command twice, as a new user would: it uses the build of
# the test command and configures no tree of its own, and each run leaves one
# out/sample folder with the run's files in it.
set -eu
root=$1
had_sample_tree=no
[ -d "$root/build/sample" ] && had_sample_tree=yes
mkdir -p "$root/out"
before=$( (cd "$root/out" && ls; echo sample) | sort -u)
for run in 1 2; do
  sh "$root/samples/run-sample.sh" >/dev/null
done
if [ "$had_sample_tree" = no ] && [ -d "$root/build/sample" ]; then
  echo "run-sample.sh configured build/sample beside build/default" >&2
  exit 1
fi
after=$(cd "$root/out" && ls | sort -u)
if [ "$after" != "$before" ]; then
  echo "the runs left more than one sample folder in out/: $after" >&2
  exit 1
fi
for file in TUNE.MMD TUNE.RCP TUNE.mid; do
  [ -s "$root/out/sample/$file" ] || { echo "out/sample/$file is missing" >&2; exit 1; }
done
