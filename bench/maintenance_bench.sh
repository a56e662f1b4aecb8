#!/usr/bin/env bash
# Firmware rewrite of a 512 KiB image on a simulated drive vs the library's bare round trip.
# Usage: bench/maintenance_bench.sh [ROUNDS]
# Builds nothing: run ./kestrin.sh build first. Uses a private simulator folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bench/with_sim.sh build/bin/maintenance_bench "${1:-20000}"
