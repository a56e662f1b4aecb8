#!/usr/bin/env bash
# Runs a benchmark program against one simulated drive (ID 1, QVE) in a private simulator folder.
# Usage: bench/with_sim.sh PROGRAM [ARGS...]   (paths from the repository root; builds nothing)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(mktemp -d)
build/bin/veldrix-sim --dir "$folder" --drive id=1,set=QVE >"$folder.ready" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$folder" "$folder.ready"' EXIT
for _ in $(seq 200); do [ -s "$folder.ready" ] && break; sleep 0.01; done
VELDRIX_SIM_DIR="$folder" "$@"
