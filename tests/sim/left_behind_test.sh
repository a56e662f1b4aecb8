#!/usr/bin/env bash
# A --simulate run killed with SIGKILL leaves its private folder behind; the next run clears the ones
# whose run is gone and keeps the folder of a run that still lives.
set -euo pipefail
bin="$1"
. "$(dirname "$0")/private_env.sh"
printf 'start;\nint i;\nloop (1 == 1);\n  i = i + 1;\nendloop;\nend;\n' > "$work/endless.seq"
printf 'start;\nend;\n' > "$work/short.seq"

shopt -s nullglob
count() { local found=("$work"/$1); echo "${#found[@]}"; }

# Starts an endless run in the background; waits (at most 30 s) until its drive listens.
start_endless() {
    local before
    before=$(count "kestrin-sim-*/drive1")
    "$bin/kestrin-cli" run --simulate id=1 "$work/endless.seq" >/dev/null 2>&1 &
    for _ in $(seq 600); do
        [ "$(count "kestrin-sim-*/drive1")" -gt "$before" ] && return 0
        sleep 0.05
    done
    fail "the run's drive never appeared"
}

start_endless
killed=$!
folder_killed=$(find "$work" -maxdepth 1 -name 'kestrin-sim-*')
kill -9 "$killed"
wait "$killed" 2>/dev/null || true
[ -d "$folder_killed" ] || fail "nothing was left behind to clear"

start_endless
live=$!
folder_live=$(find "$work" -maxdepth 1 -name 'kestrin-sim-*' ! -path "$folder_killed")

"$bin/kestrin-cli" run --simulate id=1 "$work/short.seq" >/dev/null
[ ! -d "$folder_killed" ] || fail "the killed run's folder was not cleared"
[ -d "$folder_live" ] || fail "a living run's folder was cleared"
