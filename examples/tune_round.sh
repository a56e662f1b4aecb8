#!/usr/bin/env bash
# Applying a tuned design, the automatic round on a simulated drive: measure the plant and the open
# loop on one grid, let kestrin-cli tune choose P, I, D and the filter stages against the targets,
# load the tune_apply.seq it writes into the drive, and measure the open loop again.
# Every result lands in the graph folder, the program folder's sibling: $work/graph here
# (param.txt, iir.txt, predicted_*.txt and tune_apply.seq beside the measurements).
#   examples/tune_round.sh [BUILD_BIN]     (default build/bin; docs/design.md, section 6, explains it)
set -eu

# One simulated drive, ID 1, command set QVE, that every command below finds (time 50 times
# faster), and `cli`: kestrin-cli on it with the program folder $work/program.
. "$(dirname "$0")/simulated_drive.sh" "$@"

# 1. The plant and the open loop with the drive's present gains, on one grid.
cli run "$examples/tune_sweeps.seq"
# 2. The design: phase margin 45°, gain margin 8 dB, Ms 1.6 (the defaults; --pm, --gm, --ms).
cli tune --pm 45 --gm 8 --ms 1.6
# 3. Load it: every value is written and read back, and the run says so.
cli run "$work/graph/tune_apply.seq" | tee "$work/apply.out"
grep -q '^drive 1: every value written and read back$' "$work/apply.out"
# 4. Verify: the open loop with the tuned gains and stages, and its margins.
cli run "$examples/openloop_again.seq"
cli report
