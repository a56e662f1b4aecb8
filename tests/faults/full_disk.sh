#!/bin/bash
# The full-disk cases of the fault campaign: a measurement whose graph folder (a 1 MiB tmpfs) runs
# full in its middle. The run must end with exit status 5 and the cause, the drive's frame log must
# end with the measurement's switch-off command, and the files of the earlier good measurement must
# stay as they were, with no temporary file left beside them.
# The tmpfs is mounted in a mount namespace of its own (unshare; as root, or as a user where user
# namespaces are allowed); where neither is possible the case is skipped (exit 77).
# Usage: full_disk.sh KESTRIN_CLI VELDRIX_SIM OPERATION   (OPERATION: sweep or trace)
set -u
if [ -z "${KESTRIN_FULL_DISK_NAMESPACE:-}" ]; then
  unshare -rm true 2> /dev/null || { echo "SKIP: no mount namespace for a tmpfs"; exit 77; }
  KESTRIN_FULL_DISK_NAMESPACE=1 exec unshare -rm "$0" "$@"
fi
. "$(dirname "$0")/../time_scale.sh"
cli=$(realpath "$1") sim=$(realpath "$2") op=$3
work=$(mktemp -d)
dir=$work/drives graph=$work/graph
mkdir -p "$work/bin" "$graph" "$work/old"
export VELDRIX_SIM_DIR=$dir VELDRIX_TIMEOUT_MS=1000
simpid=
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2> /dev/null && wait "$simpid" 2> /dev/null
  umount "$graph" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL [full disk/$op]: $*"; echo "--- output"; cat "$work/out" 2> /dev/null; exit 1; }

mount -t tmpfs -o size=1m tmpfs "$graph" || { echo "SKIP: tmpfs cannot be mounted"; exit 77; }
scale=$(test_time_scale 50)
"$sim" --dir "$dir" --time-scale "$scale" --frame-log "$work/frames" \
  --drive id=1,set=QVE,name=d1,noise=0,friction=0 > "$work/sim.out" 2>&1 &
simpid=$!
for _ in $(seq 200); do grep -q 'drive(s) in' "$work/sim.out" && break; sleep 0.05; done
grep -q 'drive(s) in' "$work/sim.out" || fail "the simulator did not start"

run() {  # run SEQUENCE-BODY: kestrin-cli run, output in $work/out; its exit status
  printf 'CMDQVE;\nstart;\nint r;\n%s\nend;\n' "$1" > "$work/op.seq"
  (cd "$work" && exec "$cli" run --time-scale "$scale" --program-folder "$work/bin" op.seq) > "$work/out" 2>&1
}

case $op in
sweep)
  good='r = trace_openloop(1, 1, 450, 4, 2000, 1, 1);'
  # 200 points write some 25 KB into the four files: far more than the 16 KB left.
  full='r = trace_openloop(1, 1, 450, 200, 2000, 1, 1);'
  files="plant_gain.txt plant_phase.txt plant_quality.txt plant_timing.txt" free=16
  switch_off='1 28 00' ;;  # the injection off
trace)
  good='r = trace_position(1, 1000, 500);'
  full='r = trace_position(1, 1000, 16000);'
  files=trace_pos.txt free=16
  switch_off='1 12 00' ;;  # the trace stopped
*) fail "unknown operation" ;;
esac

run "$good" || fail "the good measurement failed"
for f in $files; do cp "$graph/$f" "$work/old/$f" || fail "the good measurement wrote no $f"; done

# The disk filled up but for $free KiB.
dd if=/dev/zero of="$graph/filler" bs=4k > /dev/null 2>&1
truncate -s -"$free"K "$graph/filler" || fail "filler"
run "$full"
rc=$?
[ "$rc" = 5 ] || fail "exit status $rc, expected 5"
grep -q "ファイルを書き込めません: $graph/.*: No space left on device" "$work/out" || fail "no cause"
! grep -q "wrote $graph/" "$work/out" || fail "a file reported as written"
! grep -q 'completed' "$work/out" || fail "the failed measurement completed"
[ "$(tail -1 "$work/frames")" = "$switch_off" ] || fail "the frame log ends with '$(tail -1 "$work/frames")'"
for f in $files; do cmp -s "$graph/$f" "$work/old/$f" || fail "$f is not the old file"; done
left=$(cd "$graph" && ls -A | grep -v '^filler$' | sort | tr '\n' ' ')
[ "$left" = "$(echo $files | tr ' ' '\n' | sort | tr '\n' ' ')" ] || fail "the graph folder holds $left"
echo "ok [full disk/$op] status $rc, the old files kept"
