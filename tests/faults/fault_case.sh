#!/bin/bash
# One case of the fault campaign: an operation on simulated drives, and in its middle a fault: the
# drive unplugged (unplug), the simulator killed with SIGKILL (kill), the drive silent (silent), or
# kestrin-cli interrupted: Ctrl+C in its terminal (sigint) or SIGTERM (sigterm).
# The fault goes in once the operation has shown that it began (its "begin" line, the first block
# of a rewrite, or for a signal the frame that switches the drive on), never after a guessed delay
# alone. Then: the run ends within a bound of the library's timeout, with the failure it should
# give, nothing left running, every result file either complete or ending after its last whole
# line, and the next run on the drive works. An interrupted run has switched the drive off (the
# last frame of every code it switched on switches it off) and the drive stands still.
# Usage: fault_case.sh KESTRIN_CLI VELDRIX_SIM OPERATION FAULT
set -u
. "$(dirname "$0")/../time_scale.sh"
cli=$(realpath "$1") sim=$(realpath "$2") op=$3 fault=$4
work=$(mktemp -d)
dir=$work/drives
mkdir -p "$work/bin"
# A library timeout that a loaded machine still keeps: a drive that misses it while kestrin-cli
# lists it at start is not listed, and the case fails before its fault.
export VELDRIX_SIM_DIR=$dir VELDRIX_TIMEOUT_MS=2000
# Seconds a run may take after the fault: a few transfer timeouts, with room for a loaded machine.
bound=20
simpid=
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL [$op/$fault]: $*"; echo "--- output"; cat "$work/out" 2>/dev/null; exit 1; }

drives=(--drive id=1,set=QVE,name=d1,noise=0,friction=0,offset=300 --drive id=2,set=QVE,name=d2)
# A drive that stops for the stillness check once its power is off: friction as it comes.
[[ $fault = sig* ]] && drives[1]=id=1,set=QVE,name=d1,noise=0,offset=300
start_sim() {
  rm -rf "$dir"
  local log=(--frame-log "$work/frames")
  [ "$op" = rotor_private ] && log=()
  "$sim" --dir "$dir" --time-scale "$scale" "${log[@]}" "${drives[@]}" > "$work/sim.out" 2>&1 &
  simpid=$!
  for _ in $(seq 200); do grep -q 'drive(s) in' "$work/sim.out" && return; sleep 0.05; done
  fail "the simulator did not start"
}

inject() {
  case $fault in
  unplug) "$sim" ctl --dir "$dir" unplug d1 ;;
  silent) "$sim" ctl --dir "$dir" fault d1 noreply ;;
  kill) kill -KILL "$simpid"; wait "$simpid" 2>/dev/null; simpid= ;;
  sigint) kill -INT -- "-$runpid"  # the whole process group, as a terminal's Ctrl+C
    # A rewrite goes on after one; the second one stops it.
    [ "$op" = flash ] && { sleep 0.2; kill -INT -- "-$runpid"; } ;;
  sigterm) kill -TERM "$runpid" ;;
  esac
}

# Runs kestrin-cli in place of the shell. For a signal it is started as a terminal starts a job: a
# process group of its own with SIGINT at its default (a script's background job ignores it).
launch() {
  case $fault in
  sig*) exec python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setpgid(0, 0)
os.execv(sys.argv[1], sys.argv[1:])' "$@" ;;
  *) exec "$@" ;;
  esac
}

# rotor_private: the drive is kestrin-cli's own (--simulate), whose simulator ends with it.
private=()
[ "$op" = rotor_private ] && private=(--simulate "${drives[1]}" --frame-log "$work/frames")

# The drive switched off: for each CODE the run sent, its last frame to drive 1 carries zeros only.
switched_off() {
  local code last
  for code in "$@"; do
    last=$(grep "^1 $code" "$work/frames" | tail -1)
    [ -n "$last" ] || fail "no frame $code reached the drive"
    [ -z "$(echo "$last" | cut -d' ' -f3- | tr -d ' 0')" ] || fail "left switched on: '$last'; last frames: $(tail -5 "$work/frames" | tr '\n' '|')"
  done
}

# Waits until FILE holds PATTERN (the operation began), at most 30 s.
await() {
  for _ in $(seq 600); do grep -q "$2" "$1" 2>/dev/null && return; sleep 0.05; done
  fail "the operation did not begin"
}

sequence() { printf 'CMDQVE;\nstart;\nint r;\nint i;\nint a;\nint b;\n%s\nend;\n' "$1" > "$work/op.seq"; }

# Time scale 10: at 50 the simulator needs more of a core than a loaded machine gives it, answers
# late, and a drive that misses the library's timeout while kestrin-cli lists it at start is not
# listed (docs/reliability.md, "Fault campaign").
scale=$(test_time_scale 10)
expected_rc=5
# A signal: the frame that shows the drive switched on, and the codes the run must leave off.
on_frame= off_codes=
case $op in
loop)
  sequence 'print("begin");
i = 0;
loop (i < 1000000);
  r = read_mot_cmd(1, &0B, 0);
  if (r < 0);
    print("command failed");
    break;
  endif;
  i = i + 1;
endloop;'
  expected_rc=0 expect='command failed' ;;
bulk)
  sequence 'r = write_mot_cmd(1, &26, 32000, 0);
print("begin");
r = 0;
loop (r >= 0);
  r = read_tracedata(1, 0, 0, 16000);
  r = read_mot_cmd(1, &0C, 0);
endloop;
r = read_tracedata(1, 0, 0, 16000);'
  # Whether the fault meets a bulk read or the command between two, the last fetch fails.
  expect='==>trace_position 中止' files=trace_pos.txt ;;
broadcast)
  sequence 'a = open_mot_mul(1);
b = open_mot_mul(2);
r = overlapped(1);
print("begin");
i = 0;
loop (i < 1000000);
  r = write_mot_cmd(0, &0B, i, 0);
  if (r < 1);
    print("broadcast failed");
    break;
  endif;
  i = i + 1;
endloop;
r = close_mot_mul(b);
r = close_mot_mul(a);'
  # A channel that gets no answer counts 0 bytes: the first channel's count is the result.
  scale=1 expected_rc=0 expect='broadcast failed' ;;
trace)
  scale=2
  sequence 'print("begin");
r = trace_position(1, 1000, 16000);'
  expect='==>trace_position 中止' files=trace_pos.txt
  on_frame='1 12 03' off_codes='12' ;;
sweep)
  sequence 'print("begin");
r = trace_openloop(1, 1, 450, 40, 2000, 1, 1);'
  expect='ドライブが応答しないため測定を中止しました。' files="plant_gain.txt plant_phase.txt plant_quality.txt"
  on_frame='1 28 01' off_codes='28 12' ;;
rotor|rotor_private)
  # About 3 s from its start to its end: the fault meets it also when a loaded machine is slow to
  # put it in.
  scale=5
  sequence 'print("begin");
r = rot_init(1, 2000, 2000, 1000, 3000, 500, 9, 200, 25);'
  expect='ドライブが応答しないため測定を中止しました。'
  on_frame='1 3F 01' off_codes='2F 3F' ;;
flash)
  # 48 KiB of blocks: with the late replies long enough that the fault lands between blocks.
  python3 - "$work/image.mot" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for address in range(0, 0xC000, 32):
        data = bytes((address + i) & 0xFF for i in range(32))
        body = bytes([len(data) + 4, address >> 16 & 0xFF, address >> 8 & 0xFF, address & 0xFF]) + data
        f.write("S2" + body.hex().upper() + "%02X\r\n" % (~sum(body) & 0xFF))
PY
  # Replies 3 ms late: the rewrite takes about 5 s, and the fault lands between its blocks also
  # when a loaded machine is slow to put it in.
  drives=(--drive id=1,set=QVE,name=d1,fault=slow:3)
  scale=1 expected_rc=1 expect='ファーム書き換え中断' ;;
replug)
  # Unplugged and plugged in again during the run: opening the drive again gets it back.
  sequence 'print("begin");
r = 0;
loop (r >= 0);
  r = read_mot_cmd(1, &0C, 0);
endloop;
print("command failed");
loop (r < 0);
  r = timer(20);
  r = open_mot_dev(1);
  r = read_mot_cmd(1, &0C, 0);
endloop;
print("back ts=", read_data_i);'
  expected_rc=0 expect='back ts=10' ;;
*) fail "unknown operation" ;;
esac
case $fault in
sigint) expected_rc=130 ;;
sigterm) expected_rc=143 ;;
esac
[[ $fault = sig* ]] || on_frame= off_codes=
case $op/$fault in
flash/sigint) expect='ファーム書き換え中断' ;;  # twice: the second stops the rewrite
flash/sigterm) expected_rc=0 expect='ファームウェアの書き込みが完了しました' ;;
*/sig*)
  [ -n "$on_frame" ] || fail "no signal case for this operation"
  # A signal lands while the drive is switched on: the operation at a time scale slow enough for that
  # (a trace switched on is done in 3.3 s of drive time).
  expect='kestrin-cli: interrupted' scale=$(test_time_scale 5)
  [ "$op" = trace ] && scale=1 ;;
esac

start_sim
if [ "$op" = flash ]; then
  (launch "$cli" flash --id 1 --time-scale "$scale" --program-folder "$work/bin" "$work/image.mot") > "$work/out" 2>&1 &
  runpid=$!
  # Once the drive has entered its boot loader (listing it first may take seconds on a loaded
  # machine), the frames stop reaching its firmware: then wait for the first blocks.
  await "$work/frames" '^1 7F 00 00 00'
  sleep 0.5
else
  (cd "$work" && launch "$cli" run "${private[@]}" --time-scale "$scale" --program-folder "$work/bin" op.seq) > "$work/out" 2>&1 &
  runpid=$!
  if [ -n "$on_frame" ]; then
    await "$work/frames" "^$on_frame"
  else
    await "$work/out" begin
    sleep 0.3
  fi
fi
kill -0 "$runpid" 2>/dev/null || fail "the operation ended before the fault"
inject
injected=$(date +%s%N)
if [ "$op" = replug ]; then
  await "$work/out" 'command failed'
  "$sim" ctl --dir "$dir" plug d1
fi
wait "$runpid"
rc=$?
took=$(( ($(date +%s%N) - injected) / 1000000 ))  # ms
[ "$rc" -lt 128 ] || [ "$rc" = "$expected_rc" ] || fail "crashed: status $rc"
[ "$rc" = "$expected_rc" ] || fail "exit status $rc, expected $expected_rc"
[ "$took" -lt $((bound * 1000)) ] || fail "took ${took} ms after the fault"
grep -q "$expect" "$work/out" || fail "no '$expect'"
[[ $fault != sig* ]] || grep -q 'kestrin-cli: interrupted' "$work/out" || fail "the signal went unnoticed"
! grep -E 'completed|中止' "$work/out" | tail -1 | grep -q completed || fail "the failed measurement completed"
[ -z "$(pgrep -P $$ -f kestrin-cli)" ] || fail "a process was left behind"

# Result files (a trace lost before its fetch writes none): every line whole (ends with CR LF),
# data lines with all their fields.
for f in ${files:-}; do
  path=$work/graph/$f
  [ -f "$path" ] || continue
  [ -z "$(tail -c 2 "$path" | od -An -c | grep -v '\\r  *\\n')" ] || fail "$f ends inside a line"
  fields=$(grep -v '^#' "$path" | awk -F'\t' '{ print NF }' | sort -u | tr '\n' ' ')
  case $f in
  trace_*|open_quality.txt) want='4 ' ;; plant_quality.txt) want='5 ' ;; *_timing.txt) want="$(grep -v '^#' "$path" | head -1 | awk -F'\t' '{ print NF }') " ;; *) want='2 ' ;;
  esac
  [ -z "$fields" ] || [ "$fields" = "$want" ] || fail "$f has lines of $fields fields"
done

[ -z "$off_codes" ] || switched_off $off_codes
[ "$op" = rotor_private ] && { echo "ok [$op/$fault] status $rc, ended ${took} ms after the fault"; exit 0; }

# The next run works: the drive plugged in again, answering again, or the simulator restarted.
case $fault in
unplug) "$sim" ctl --dir "$dir" plug d1 ;;
silent) "$sim" ctl --dir "$dir" fault d1 none ;;
kill) start_sim ;;
esac
if [ "$op" = flash ]; then
  # The recovery the maintenance guide gives: the same rewrite again. A drive that fell silent is
  # plugged in anew first: the answers it held back would otherwise meet the new commands.
  [ "$fault" = silent ] && { "$sim" ctl --dir "$dir" unplug d1; "$sim" ctl --dir "$dir" plug d1; }
  "$cli" flash --id 1 --program-folder "$work/bin" "$work/image.mot" > "$work/out" 2>&1 || fail "the rewrite again failed"
  echo "ok [$op/$fault] status $rc, ended ${took} ms after the fault"
  exit 0
fi
sequence 'r = read_mot_cmd(1, &0C, 0);
print("r=", r, " ts=", read_data_i);'
(cd "$work" && "$cli" run --time-scale "$scale" --program-folder "$work/bin" op.seq) > "$work/out" 2>&1 ||
  fail "the next run failed"
grep -q '^r=12 ts=10$' "$work/out" || fail "the drive does not answer the next run"
if [ -n "$on_frame" ]; then
  # Stillness: five positions at uneven intervals (no swing can repeat itself in all of them).
  sequence 'r = timer(200);
i = 0;
loop (i < 5);
  r = read_mot_cmd(1, &30, 0);
  print("pos ", pos_data);
  r = timer(40 + 37 * i);
  i = i + 1;
endloop;'
  (cd "$work" && "$cli" run --time-scale "$scale" --program-folder "$work/bin" op.seq) > "$work/out" 2>&1 ||
    fail "the stillness run failed"
  spread=$(awk '/^pos / { if (n++ == 0 || $2 < lo) lo = $2; if (n == 1 || $2 > hi) hi = $2 } END { print n == 5 ? hi - lo : "none" }' "$work/out")
  [ "$spread" != none ] && [ "$spread" -le 2 ] || fail "the drive moves afterwards: positions span $spread counts"
fi
echo "ok [$op/$fault] status $rc, ended ${took} ms after the fault"
