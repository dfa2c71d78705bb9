#!/bin/sh
# check_sample.sh MAKE_SAMPLE SAMPLE.DAT
# Fails when the committed sample archive differs from what the tool makes.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$1" "$tmp/sample.dat"
if ! cmp "$tmp/sample.dat" "$2"; then
  echo "$2 is not what make_sample writes; rebuild it with: make_sample $2" >&2
  exit 1
fi
