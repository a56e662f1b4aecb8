#!/usr/bin/env bash
# The first hour with a drive, on a simulated one: move it, record a step, measure its plant and
# open loop, find the resonance, design a notch, load it into the drive and measure again.
# Every result lands in the graph folder, the program folder's sibling: $work/graph here.
#   examples/first_hour.sh [BUILD_BIN]     (default build/bin; docs/first_hour.md walks through it)
set -eu
bin=$(cd "${1:-build/bin}" && pwd)
examples=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill $sim 2>/dev/null; rm -rf "$work"' EXIT

# One simulated drive, ID 1, command set QVE, that every command below finds (time 50 times faster).
export VELDRIX_SIM_DIR=$work/drives
"$bin/veldrix-sim" --dir "$VELDRIX_SIM_DIR" --time-scale 50 --drive id=1,set=QVE,noise=0,friction=0 &
sim=$!
cli() { "$bin/kestrin-cli" "$1" --program-folder "$work/program" --time-scale 50 "${@:2}"; }
mkdir -p "$work/program"
until cli list | grep -q QVE; do sleep 0.2; done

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
# 5. Load it, and measure the open loop again with the notch in the drive.
cli run "$work/graph/design_apply.seq"
cli run "$examples/openloop_again.seq"
cli report
