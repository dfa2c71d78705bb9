#!/bin/sh
# Renders each manual page given as an argument with man -l and fails when
# the formatter warns about anything or renders nothing.
# Exit status 77 (skipped) when man is not installed.
command -v man >/dev/null 2>&1 || { echo "man is not installed: skipped"; exit 77; }
status=0
for page in "$@"; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$out" ]; then
    echo "$page: warnings:"; echo "$out"; status=1
  fi
  lines=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l)
  if [ "$lines" -lt 20 ]; then
    echo "$page: rendered only $lines lines"; status=1
  fi
done
exit $status
