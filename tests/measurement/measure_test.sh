#!/bin/bash
# A measurement built-in run against a simulated drive, its files held against what the drive is.
# Usage: measure_test.sh KESTRIN_CLI VELDRIX_SIM COMPARE_SCRIPT CASE
set -u
cli=$1 sim=$2 compare=$3 case=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
drive=id=1,set=QVE,noise=0,friction=0
fail() { echo "FAIL: $*"; cat "$work/stdout"; exit 1; }

run() {  # run SPEC SEQUENCE-BODY
  printf 'CMDQVE;\nstart;\nint r;\n%s\nend;\n' "$2" > "$work/m.seq"
  (cd "$work" && "$cli" run --simulate "$1" --time-scale "${scale:-50}" --program-folder "$work/bin" m.seq > "$work/stdout" 2>&1)
}

case $case in
sweep)
  # Plant and open loop, 20 points 1-450 Hz, against the drive's true response.
  run $drive "r = trace_openloop(1, 1, 450, 20, 2000, 1, 1);
r = trace_openloop(1, 1, 450, 20, 2000, 1, 0);" || fail "run"
  for kind in plant open; do
    python3 "$compare" --sim "$sim" --drive $drive --kind $kind --graph "$work/graph" --check > "$work/$kind" ||
      { cat "$work/$kind"; fail "$kind response off its truth"; }
    tail -1 "$work/$kind"
  done
  [ "$(grep -c 'Hz : 6 : 10000' "$work/stdout")" = 24 ] || fail "frequency lines"
  grep -q '^#PLANT' "$work/graph/plant_quality.txt" || fail "quality file"
  ;;
trace)
  # A step of 1000 from the present reference; the recording settles at the target.
  run $drive 'r = trace_position(1, 1000, 4000);' || fail "run"
  f="$work/graph/trace_pos.txt"
  head -5 "$f" | tr -d '\r' > "$work/head"
  printf '#POSITION\n#Target pos = 1000\n#Trace  len = 4000\n#n\tpos[cnt]\terr[cnt]\tref[cnt]\n#------------------------------------\n' |
    cmp -s - "$work/head" || { cat "$work/head"; fail "header"; }
  [ "$(grep -vc '^#' "$f")" = 4000 ] || fail "4000 data lines"
  tail -1 "$f" | tr -d '\r' | awk -F'\t' '{ if ($2 < 995 || $2 > 1005) exit 1 }' || fail "not settled: $(tail -1 "$f")"
  grep -q '==>trace_position completed' "$work/stdout" || fail "completion line"
  ;;
injection)
  run $drive 'r = write_injection(1, 50, 20000);
r = read_injection(1);' || fail "run"
  head -1 "$work/bin/graph/writeinj.txt" | tr -d '\r' | grep -qx 'Freq=49.875312,Sapmle=0.000100,Value=20000.000000,count=201' ||
    fail "writeinj header: $(head -1 "$work/bin/graph/writeinj.txt")"
  grep -q '^0002 00FFB1C4 ' "$work/bin/graph/writeinj.txt" || fail "writeinj lines"
  [ "$(grep -c '' "$work/bin/graph/readinj.txt")" = 202 ] || fail "readinj lines"
  # Sample 1 read back: its low byte, as written.
  low=$(sed -n 3p "$work/bin/graph/writeinj.txt" | tr -d '\r' | awk '{ print substr($3, length($3) - 3, 2) }')
  sed -n 3p "$work/bin/graph/readinj.txt" | tr -d '\r' | grep -qx "0001 00FFB1C2 00$low" || fail "readinj byte"
  ;;
rotor)
  # The rotor offset of the drive found within 5 units.
  run $drive,offset=300 'r = rot_init(1, 2000, 2000, 1000, 3000, 500, 9, 200, 25);' || fail "run"
  center=$(grep -o '## center  = [-0-9]*' "$work/stdout" | awk '{ print $4 }')
  [ -n "$center" ] && [ "$center" -ge 295 ] && [ "$center" -le 305 ] || fail "center $center"
  echo "center $center"
  ;;
*) fail "unknown case $case" ;;
esac
exit 0
