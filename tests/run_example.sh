#!/usr/bin/env bash
# Runs one example sequence with the simulated drives its header names (the line
# "//   build/bin/kestrin-cli run --simulate ... FILE") and fails unless the run ends cleanly: with
# exit status 0, or the one its header names ("// ... exit status N").
set -u
. "$(dirname "$0")/time_scale.sh"
cli=$1
seq=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=()
line=$(grep -m1 -o -- '--simulate .*' "$seq" | sed 's/ [^ ]*\.seq$//')
[ -n "$line" ] && read -r -a args <<< "$line"
apply_test_time_scale args
(cd "$work" && "$cli" run --program-folder "$work" "${args[@]}" "$seq" > "$work/out" 2>&1 </dev/null)
rc=$?
want=$(grep -m1 -o '^//.*exit status [0-9]' "$seq" | grep -o '[0-9]$' || true)
if [ "$rc" != "${want:-0}" ] || ! grep -q '^Text End$' "$work/out"; then
  echo "exit status $rc:"
  cat "$work/out"
  exit 1
fi
