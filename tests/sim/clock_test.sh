#!/usr/bin/env bash
# The simulator's published clock, end to end: a program takes its time scale from the simulator,
# a simulator far behind its time scale slows its drives' time and still ends at once on SIGTERM,
# and a noise-free sweep in lockstep writes the same files with every core busy as on an idle machine.
# Usage: clock_test.sh BIN CASE
set -euo pipefail
bin=$(cd "$1" && pwd) case="$2"
. "$(dirname "$0")/private_env.sh"
sim="$bin/veldrix-sim" cli="$bin/kestrin-cli"
dir="$work/sim"

start_sim() {  # start_sim ARGS...: a simulator in $dir; waits until its drives listen
  "$sim" --dir "$dir" "$@" > "$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 500); do grep -q 'drive(s) in' "$work/sim.out" && return 0; sleep 0.02; done
  fail "simulator did not start: $(cat "$work/sim.out")"
}

# Waits for the simulator to end after SIGTERM; fails when it is still there after 10 s.
stop_sim() {
  kill -TERM "$sim_pid"
  for _ in $(seq 1000); do kill -0 "$sim_pid" 2>/dev/null || { wait "$sim_pid" || true; return 0; }; sleep 0.01; done
  kill -KILL "$sim_pid"
  fail "the simulator ignored SIGTERM"
}

case $case in
behind)
  # Four drives at the shortest sample period and a time scale no core keeps up with.
  start_sim --time-scale 1000000 --drive ts=1 --drive ts=1,name=b --drive ts=1,name=c --drive ts=1,name=d
  sleep 1
  read -r _ drive _ _ scale _ rate < <("$sim" ctl --dir "$dir" time)
  [ "$scale" = 1e+06 ] || fail "scale $scale"
  python3 -c "import sys; d, r = float(sys.argv[1]), float(sys.argv[2]); sys.exit(0 if 0 < r < 1e6 and 0 < d < 5e6 else 1)" \
    "$drive" "$rate" || fail "drive time $drive s, rate $rate: not slowed"
  stop_sim
  [ -z "$(find "$dir" -name '.clock-*')" ] || fail "clock file left behind"
  ;;
notice)
  # A simulator started on its own at 20; the program asked for 5 says so and runs at 20.
  start_sim --time-scale 20 --drive id=1
  export VELDRIX_SIM_DIR="$dir"
  "$cli" list --time-scale 5 > "$work/out" 2> "$work/err" || fail "list: $(cat "$work/err")"
  grep -q 'ID : 001' "$work/out" || fail "drive 1 not listed: $(cat "$work/out")"
  grep -qx 'kestrin-cli: the simulated drives run at time scale 20; --time-scale 5 is not used' "$work/err" ||
    fail "no notice: $(cat "$work/err")"
  # The same scale, or none given: nothing to say.
  "$cli" list --time-scale 20 > /dev/null 2> "$work/err"
  [ ! -s "$work/err" ] || fail "notice at the same scale: $(cat "$work/err")"
  "$cli" list > /dev/null 2> "$work/err"
  [ ! -s "$work/err" ] || fail "notice without --time-scale: $(cat "$work/err")"
  # A trace at a time scale other than the simulator's reads the drive's samples, not zeros.
  printf 'CMDQVE;\nstart;\nint r;\nr = trace_position(1, 1000, 2000);\nend;\n' > "$work/t.seq"
  mkdir -p "$work/bin"
  (cd "$work" && "$cli" run --time-scale 1 --program-folder "$work/bin" t.seq > "$work/out" 2>&1) || fail "run: $(cat "$work/out")"
  tail -1 "$work/graph/trace_pos.txt" | tr -d '\r' | awk -F'\t' '{ exit ($2 < 995 || $2 > 1005) }' ||
    fail "trace not settled at 1000: $(tail -1 "$work/graph/trace_pos.txt")"
  stop_sim
  ;;
drift)
  # The same noise-free sweep idle and with every core busy: the same numbers.
  # In lockstep the drives' time stands while the program works between its waits, so the
  # exchanges land at the same drive times however long they take.
  sweep() {  # sweep NAME
    mkdir -p "$work/$1/bin"
    printf 'CMDQVE;\nstart;\nint r;\nr = trace_openloop(1, 5, 450, 8, 2000, 1, 0);\nend;\n' > "$work/$1/s.seq"
    dir="$work/$1/sim"
    start_sim --time-scale 100 ${lockstep:+--lockstep} --drive id=1,set=QVE,noise=0,friction=0
    (cd "$work/$1" && VELDRIX_SIM_DIR="$dir" "$cli" run --program-folder "$work/$1/bin" s.seq > "$work/$1/out" 2>&1) ||
      fail "$1 sweep: $(cat "$work/$1/out")"
    stop_sim
  }
  lockstep=1
  sweep idle
  busy=()
  for _ in $(seq "$(($(nproc) * 2))"); do (while :; do :; done) & busy+=($!); done
  sweep loaded
  kill "${busy[@]}"
  for f in open_gain.txt open_phase.txt open_quality.txt; do
    [ "$(grep -vc '^#' "$work/idle/graph/$f")" = 8 ] || fail "$f: not 8 points"
    cmp "$work/idle/graph/$f" "$work/loaded/graph/$f" || fail "$f differs idle and loaded"
  done
  ;;
*) fail "unknown case $case" ;;
esac
