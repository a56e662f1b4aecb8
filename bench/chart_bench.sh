#!/usr/bin/env bash
# Chart windows: a 2048-sample trace and a 1000-point Bode pair, from the files to painted windows
# against reading the files alone (same run, min and median), then callgrind's instruction counts
# of one pass of each beside the times (the program's start-up, counted once alone, taken off).
# In the same run: zoom and pan of a 2 x 32,768-sample trace, thinned lines against every sample.
#   bench/chart_bench.sh [RUNS]     (after ./kestrin.sh build)
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bin/chart_bench
"$bench" "${1:-15}"
command -v valgrind >/dev/null || { echo "(no valgrind: instruction counts skipped)"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {
  QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" "$bench" "$1" >/dev/null 2>&1
  callgrind_annotate "$work/$1.out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); n = $1 } END { print n }'
}
base=$(count setup)
echo "instructions of one pass (millions, start-up taken off)"
for mode in read-trace paint-trace read-bode paint-bode; do
  awk -v m="$mode" -v n="$(count "$mode")" -v b="$base" 'BEGIN { printf "  %-12s %8.1f\n", m, (n - b) / 1e6 }'
done
