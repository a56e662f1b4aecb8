#!/usr/bin/env bash
# The first hour with a drive, on a simulated one: move it, record a step, measure its plant and
# open loop, find the resonance, design a notch, load it into the drive and measure again.
# Every result lands in the graph folder, the program folder's sibling: $work/graph here.
#   examples/first_hour.sh [BUILD_BIN]     (default build/bin; docs/first_hour.md walks through it)
set -eu

# One simulated drive, ID 1, command set QVE, that every command below finds (time 50 times
# faster), and `cli`: kestrin-cli on it with the program folder $work/program.
. "$(dirname "$0")/simulated_drive.sh" "$@"

# 1. Move the drive and record a position step of 1000 counts: graph/trace_pos.txt.
cli run "$examples/first_step.seq"
# 2. Measure the plant and the open loop, 1 to 450 Hz: graph/plant_*.txt, graph/open_*.txt.
cli run "$examples/openloop.seq"
# 3. What the graph folder holds: the step's figures, the resonances, the margins. The report
#    points at a peak the 20 points straddle: measure the plant densely there and look again.
cli report
cli run "$examples/dense_sweep.seq"
cli report
# 4. A notch at the resonance (examples/param_notch.txt): the predicted open loop, iir.txt and
#    design_apply.seq, the sequence that loads the design into drive 1.
cli design --param "$examples/param_notch.txt" --id 1 --set QVE
# 5. Load it (every value is written and read back, and the run says so), and measure the open
#    loop again with the notch in the drive.
cli run "$work/graph/design_apply.seq" | tee "$work/apply.out"
grep -q '^drive 1: every value written and read back$' "$work/apply.out"
cli run "$examples/openloop_again.seq"
cli report
