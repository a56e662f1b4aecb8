#!/usr/bin/env bash
# The output pane under 100,000 printed lines vs a naive one-event-per-line pane (offscreen).
# Builds nothing: run ./kestrin.sh build first.
set -euo pipefail
cd "$(dirname "$0")/.."
QT_QPA_PLATFORM=offscreen build/bin/output_pane_bench
