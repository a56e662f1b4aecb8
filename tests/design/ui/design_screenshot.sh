#!/usr/bin/env bash
# Measures the plant and the open loop of a simulated drive with kestrin-cli, then takes the
# design dialog's picture on them under Xvfb.
#   design_screenshot.sh BIN_DIR SCREENSHOT_PROGRAM OUT.png
set -eu
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/program"
"$bin/kestrin-cli" run --program-folder "$work/program" --simulate id=1,set=QVE,noise=0,friction=0 \
  --time-scale 50 "$(dirname "$0")/design_plant.seq" >/dev/null 2>&1
xvfb-run -a -s "-screen 0 1620x910x24" "$2" "$3" "$work/graph"
