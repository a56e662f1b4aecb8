#!/usr/bin/env bash
# The automatic tuning's search against an exhaustive fine grid (bench/tune_bench.cpp).
#   bench/tune_bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bin/tune_bench "${1:-5}"
