#!/usr/bin/env bash
# N read_mot_cmd in a sequence vs the bare VELDRIX round trip. Usage: bench/device_bench.sh [N]
# Builds nothing: run ./kestrin.sh build first. Uses a private simulator folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
folder=$(mktemp -d)
"$bin/veldrix-sim" --dir "$folder" --drive id=1,set=QVE >"$folder.ready" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$folder" "$folder.ready"' EXIT
for _ in $(seq 200); do [ -s "$folder.ready" ] && break; sleep 0.01; done
VELDRIX_SIM_DIR="$folder" "$bin/device_bench" "${1:-100000}"
