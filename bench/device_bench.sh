#!/usr/bin/env bash
# N read_mot_cmd in a sequence vs the bare VELDRIX round trip. Usage: bench/device_bench.sh [N]
# Builds nothing: run ./kestrin.sh build first. Uses a private simulator folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bench/with_sim.sh build/bin/device_bench "${1:-100000}"
