#!/usr/bin/env bash
# VELDRIX round trip vs a bare SOCK_SEQPACKET echo. Usage: bench/veldrix_bench.sh [ROUNDS]
# Builds nothing: run ./kestrin.sh build first. Uses a private simulator folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bench/with_sim.sh build/bin/veldrix_bench "${1:-20000}"
