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
  (cd "$work" && "$cli" run --simulate "$1" --time-scale "${scale:-${KESTRIN_TEST_TIME_SCALE:-50}}" --program-folder "$work/bin" m.seq > "$work/stdout" 2>&1)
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
quick)
  # The 80-point sweeps of examples/tune_sweeps.seq, plant and open loop, in the quick timing on a
  # noise-free drive and on one with a count of noise: every point within 0.5 dB and 3 degrees of
  # the truth, and each sweep waiting at most 0.4 of what the fixed timing waits (the drive's time,
  # counted by the sweep: its waits and idle polls; 0.29 and 0.34 measured, docs/measurements.md).
  waited() { grep -o 'sweep 80 of 80: .* \([0-9.]*\) s waited' "$work/stdout" | sed -n "$1p" | awk '{ print $(NF-2) }'; }
  run $drive "r = trace_openloop(1, 1, 450, 80, 2000, 1, 1, 0);
r = trace_openloop(1, 1, 450, 80, 2000, 1, 0);" || fail "run: fixed timing"
  fixed_plant=$(waited 1) fixed_open=$(waited 2)
  for noise in 0 1; do
    spec=id=1,set=QVE,noise=$noise,friction=0
    run $spec "r = trace_openloop(1, 1, 450, 80, 2000, 1, 1, 1);
r = trace_openloop(1, 1, 450, 80, 2000, 1, 0, 1);" || fail "run: quick, noise $noise"
    quick_plant=$(waited 1) quick_open=$(waited 2)
    echo "noise $noise: waited plant $quick_plant s of $fixed_plant s, open loop $quick_open s of $fixed_open s"
    awk -v q="$quick_plant" -v f="$fixed_plant" -v qo="$quick_open" -v fo="$fixed_open" \
      'BEGIN { exit !(q > 0 && fo > 0 && 10 * q <= 4 * f && 10 * qo <= 4 * fo) }' || fail "noise $noise: more than 0.4 of the fixed timing"
    for kind in plant open; do
      python3 "$compare" --sim "$sim" --drive $spec --kind $kind --graph "$work/graph" --check --points 80 > "$work/$kind" ||
        { cat "$work/$kind"; fail "noise $noise: $kind response off its truth"; }
      tail -1 "$work/$kind"
    done
  done
  ;;
weak_tone)
  # A tone the motor answers with a few counts (amplitude 100, the plant at 400 Hz) on a noise-free
  # drive: rounding to whole counts puts it off its truth, and its quality figure says so.
  run $drive "r = trace_openloop(1, 400, 450, 1, 100, 1, 1);" || fail "run"
  python3 "$compare" --sim "$sim" --drive $drive --kind plant --graph "$work/graph" > "$work/plant"
  head -3 "$work/plant" | tail -1
  awk -F'\t' '!/^#/ { if ($4 + 0 >= 0) bad = 1; n++ } END { exit !(n == 1 && !bad) }' "$work/graph/plant_quality.txt" ||
    { cat "$work/graph/plant_quality.txt"; fail "a point of a few counts not marked"; }
  python3 "$compare" --sim "$sim" --drive $drive --kind plant --graph "$work/graph" --check --points 1 > /dev/null &&
    fail "the weak tone lies within the tolerance: nothing to mark"
  # Twenty times the amplitude: some ten counts, within the tolerance, and not marked.
  run $drive "r = trace_openloop(1, 400, 450, 1, 2000, 1, 1);" || fail "run: amplitude 2000"
  python3 "$compare" --sim "$sim" --drive $drive --kind plant --graph "$work/graph" --check --points 1 > /dev/null ||
    fail "amplitude 2000 off its truth"
  awk -F'\t' '!/^#/ { if ($4 + 0 < 0) bad = 1 } END { exit bad }' "$work/graph/plant_quality.txt" ||
    { cat "$work/graph/plant_quality.txt"; fail "a point of amplitude 2000 marked"; }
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
trace_target)
  # A drive whose reference reads 5000 (position follows it at once): the step's target is 6000,
  # and read_tracedata prints its target argument as it stands. This drive records nothing: both
  # files end after their header, both traces fail and the run says so (exit 5).
  run id=1,set=QVE,firmware=ideal 'r = write_mot_cmd(1, &0B, 5000, 0);
r = trace_position(1, 1000, 2);
r = read_tracedata(1, -4321, 1, 3);'
  [ $? = 5 ] || fail "run"
  printf '#POSITION\r\n#Target pos = 6000\r\n#Trace  len = 2\r\n#n\tpos[cnt]\terr[cnt]\tref[cnt]\r\n#------------------------------------\r\n' |
    cmp -s - "$work/graph/trace_pos.txt" || { cat -A "$work/graph/trace_pos.txt"; fail "position file"; }
  printf '#VELOCITY\r\n#Target vel = -4321\r\n#Trace  len = 3\r\n#n\tvel[cnt/s]\terr[cnt/s]\tref[cnt/s]\r\n#------------------------------------\r\n' |
    cmp -s - "$work/graph/trace_vel.txt" || { cat -A "$work/graph/trace_vel.txt"; fail "velocity file"; }
  [ "$(grep -c '中止: トレースデータが' "$work/stdout")" = 2 ] || fail "failure lines"
  ! grep -q completed "$work/stdout" || fail "a failed trace completed"
  ;;
velocity_scale)
  # A velocity step at Ts 0.3 ms; the same recording fetched again as raw counts (position format):
  # every velocity line is the raw pair divided by Ts, cut toward zero, and their sum.
  run $drive,ts=30 'r = trace_velocity(1, 5, 300);
r = read_tracedata(1, 0, 0, 300);' || fail "run"
  python3 - "$work/graph/trace_vel.txt" "$work/graph/trace_pos.txt" <<'PY' || fail "velocity scaling"
import sys
rows = [[l.rstrip('\r\n').split('\t') for l in open(f, newline='') if not l.startswith('#')] for f in sys.argv[1:]]
vel, raw = rows
ts = 30 * 10.0 * 0.000001
assert len(vel) == len(raw) == 300, (len(vel), len(raw))
assert any(int(r[1]) != 0 for r in raw), "the drive moved"
for v, r in zip(vel, raw):
    want = [int(int(r[1]) / ts), int(int(r[2]) / ts)]
    assert [int(v[1]), int(v[2]), int(v[3])] == want + [sum(want)] and v[0] == r[0], (v, r)
PY
  ;;
openloop_refused)
  # Each refused sweep leaves both files of its kind with their four header lines only.
  while IFS='|' read -r args plant; do
    run $drive "r = trace_openloop(1, $args, 2000, 1, $plant);"
    [ $? = 5 ] || fail "run $args: a refused sweep is a failed measurement"
    kind=$([ "$plant" = 1 ] && echo plant || echo open) label=$([ "$plant" = 1 ] && echo PLANT || echo Openloop)
    reso=$(echo "$args" | awk -F', ' '{ printf "%d", $3 }')
    for what in Gain Phase; do
      f="$work/graph/${kind}_$(echo $what | tr GP gp).txt"
      printf '#%s\r\n#Reso\t%s\r\n#Freq\t%s\r\n#--------------------------------\r\n' $label "$reso" $what |
        cmp -s - "$f" || { cat -A "$f"; fail "$args: $f"; }
    done
    grep -q '外乱データの周波数を算出する際にエラーが発生しました。' "$work/stdout" || fail "$args: message"
  done <<'ROWS'
100, 100, 4|1
200, 100, 4|0
0.5, 100, 4|1
1, 1000.5, 4|0
1, 100, 1001|1
1, 100, 0|0
ROWS
  # A timing other than 0 (fixed) or 1 (quick) is refused before the files are touched.
  rm -rf "$work/graph"
  run $drive "r = trace_openloop(1, 1, 100, 4, 2000, 1, 1, 2);"
  [ $? = 5 ] || fail "run: timing 2 is a refused measurement"
  grep -q '測定の速さ（第8引数）は0か1です。測定しません。' "$work/stdout" || fail "timing message"
  [ ! -e "$work/graph/plant_gain.txt" ] || fail "a refused timing wrote files"
  ;;
trace_failures)
  # A length beyond the drive's trace memory (16384 pairs): the pairs the drive has, then the
  # failure with the count; a graph folder that cannot be written: the failure naming the file.
  # Neither says "completed", and the run exits 5.
  run $drive 'r = trace_position(1, 1000, 20000);'
  [ $? = 5 ] || fail "run: long trace"
  grep -qx '==>trace_position 中止: トレースデータが 20000 組中 16384 組しか届きませんでした。' "$work/stdout" || fail "long trace line"
  [ "$(grep -vc '^#' "$work/graph/trace_pos.txt")" = 16384 ] || fail "the pairs that arrived"
  rm -rf "$work/graph" && touch "$work/graph"
  run $drive 'r = trace_velocity(1, 5, 100);'
  [ $? = 5 ] || fail "run: graph folder"
  grep -q '^==>trace_velocity 中止: ファイルを書き込めません: .*trace_vel.txt: Not a directory$' "$work/stdout" || fail "file line"
  ! grep -q completed "$work/stdout" || fail "completed"
  ;;
trace_slow_drive)
  # A drive whose clock runs 20 times slower than the program's (a simulator at real time, the
  # program at --time-scale 20): the program waits, within its bound, until the drive says the
  # recording is over, and every sample it writes is one the drive recorded.
  VELDRIX_SIM_DIR=$work/drives "$sim" --dir "$work/drives" --drive $drive > "$work/sim.out" 2>&1 &
  simpid=$!
  trap 'kill $simpid 2>/dev/null; wait $simpid 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 200); do grep -q 'drive(s) in' "$work/sim.out" && break; sleep 0.05; done
  printf 'CMDQVE;\nstart;\nint r;\nr = trace_position(1, 1000, 2000);\nend;\n' > "$work/m.seq"
  (cd "$work" && VELDRIX_SIM_DIR=$work/drives "$cli" run --time-scale 20 --program-folder "$work/bin" m.seq > "$work/stdout" 2>&1) ||
    fail "run"
  grep -q '==>trace_position completed' "$work/stdout" || fail "completion line"
  f="$work/graph/trace_pos.txt"
  [ "$(grep -vc '^#' "$f")" = 2000 ] || fail "2000 data lines"
  tail -1 "$f" | tr -d '\r' | awk -F'\t' '{ if ($2 < 995 || $2 > 1005 || $4 != 1000) exit 1 }' ||
    fail "the last sample is not the settled step: $(tail -1 "$f")"
  ;;
trace_unfinished)
  # A drive that never says its recording is over: after the bounded wait the trace fails with
  # that cause and writes nothing; the earlier trace file stays.
  mkdir -p "$work/graph" && printf 'earlier\r\n' > "$work/graph/trace_pos.txt"
  scale=200 run id=1,set=QVE,firmware=ideal,fault=busy 'r = trace_position(1, 1000, 100);'
  [ $? = 5 ] || fail "run"
  grep -qx '==>trace_position 中止: ドライブがトレースの記録を終えていません。' "$work/stdout" || fail "failure line"
  [ "$(cat "$work/graph/trace_pos.txt")" = $'earlier\r' ] || fail "the earlier trace file was replaced"
  ;;
*) fail "unknown case $case" ;;
esac
exit 0
