#!/usr/bin/env bash
# The output pane under 100,000 printed lines vs a naive one-event-per-line pane (offscreen): times
# as min/median of several runs, then, where valgrind is installed, the instructions the pane's
# UI-thread work costs per line shown (callgrind, 20,000 lines), a figure the machine's load does
# not move.
# Usage: bench/output_pane_bench.sh [RUNS] [NAIVE_RUNS] [NAIVE_LIMIT_S]
# Builds nothing: run ./kestrin.sh build first.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
build/bin/output_pane_bench "${1:-7}" "${2:-3}" "${3:-20}"

command -v valgrind >/dev/null || exit 0
lines=20000
out=$(mktemp)
trap 'rm -f "$out" "$out.txt"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" build/bin/output_pane_bench 1 0 20 "$lines" >/dev/null 2>&1
callgrind_annotate --inclusive=yes "$out" >"$out.txt"
shown=$(awk '/CVarView::ShowPending\(\) \[/ { gsub(",", "", $1); print $1; exit }' "$out.txt")
echo "callgrind, $lines lines: CVarView::ShowPending ${shown} instructions, $((shown / lines)) per line shown"
