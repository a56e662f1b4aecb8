#!/usr/bin/env bash
# Firmware rewrite of a 512 KiB image on a simulated drive vs the library's bare round trip.
# Usage: bench/maintenance_bench.sh [ROUNDS]
# Builds nothing: run ./kestrin.sh build first. Uses a private simulator folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
folder=$(mktemp -d)
"$bin/veldrix-sim" --dir "$folder" --drive id=1,set=QVE >"$folder.ready" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$folder" "$folder.ready"' EXIT
for _ in $(seq 200); do [ -s "$folder.ready" ] && break; sleep 0.01; done
VELDRIX_SIM_DIR="$folder" "$bin/maintenance_bench" "${1:-20000}"
