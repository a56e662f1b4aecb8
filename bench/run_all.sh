#!/usr/bin/env bash
# Every benchmark, one after another (./kestrin.sh bench). Figures go to docs/benchmarks.md by hand.
set -uo pipefail
cd "$(dirname "$0")"
status=0
for b in interpreter_bench.sh veldrix_bench.sh device_bench.sh design_bench.sh design_live_bench.sh maintenance_bench.sh servo_bench.sh sim_clock_bench.sh measurement_bench.sh tune_bench.sh output_pane_bench.sh chart_bench.sh; do
  [ -x "$b" ] || continue
  echo "### $b"
  ./"$b" || status=1
  echo
done
exit $status
