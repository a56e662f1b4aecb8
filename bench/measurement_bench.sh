#!/bin/bash
# A 100-point open-loop sweep (1-1000 Hz) on a simulated drive at --time-scale 50: the wall time
# against the drive time the recordings themselves take (the waits of the measurement).
set -eu
cd "$(dirname "$0")/.."
cli=$PWD/build/bin/kestrin-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
printf 'CMDQVE;\nstart;\nint r;\nr = trace_openloop(1, 1, 1000, 100, 2000, 1, 0);\nend;\n' > "$work/sweep.seq"
start=$(date +%s.%N)
(cd "$work" && "$cli" run --simulate id=1,set=QVE,noise=0,friction=0 --time-scale 50 \
  --program-folder "$work/bin" sweep.seq > "$work/out" 2>&1)
end=$(date +%s.%N)
points=$(grep -vc '^#' "$work/graph/open_gain.txt")
python3 - "$start" "$end" "$points" <<'PY'
import sys
start, end, points = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
wall = end - start
print(f"100-point sweep at --time-scale 50: {wall:.2f} s wall, {points} points written")
print(f"wall time per point: {1000 * wall / max(points, 1):.1f} ms")
PY
