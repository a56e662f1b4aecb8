#!/usr/bin/env bash
# Show characteristics (1000 grid points, eight filter stages): Kestrin's core against a NumPy
# implementation of the same computation, measured in the same run.
#   bench/design_bench.sh [repeats]     (after ./kestrin.sh build)
set -euo pipefail
cd "$(dirname "$0")/.."
repeats="${1:-300}"
field() { awk -v k="$1" '$1 == k { print $2 }'; }

cpp_out="$(build/bin/design_bench "$repeats")"
numpy_out="$(/usr/bin/python3 bench/design_bench.py "$repeats")"
cpp_us="$(field show_us <<<"$cpp_out")"
numpy_us="$(field show_us <<<"$numpy_out")"

echo "show characteristics, 1000 points, 8 stages (median of $repeats)"
printf '  kestrin core  %10.1f us   checksum %s\n' "$cpp_us" "$(field checksum <<<"$cpp_out")"
printf '  numpy         %10.1f us   checksum %s\n' "$numpy_us" "$(field checksum <<<"$numpy_out")"
awk -v c="$cpp_us" -v n="$numpy_us" 'BEGIN { printf "  kestrin core is %.1fx faster than numpy\n", n / c; exit !(c < n) }'
