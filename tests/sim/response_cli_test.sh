#!/usr/bin/env bash
# veldrix-sim response: the true response lines, the frequencies it leaves out and its refusals.
set -euo pipefail
sim="$1/veldrix-sim"
fail() { echo "FAIL: $*" >&2; exit 1; }
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

out=$("$sim" response --drive friction=0 --kind open 100 250 350 500 2>"$errors")
err=$(cat "$errors")
[ "$(echo "$out" | wc -l)" = 3 ] || fail "three lines expected: $out"
echo "$out" | grep -qvP '^\d+\.\d{6}\t-?\d+\.\d{6}\t-?\d+\.\d{6}$' && fail "line format: $out"
[ "$(echo "$out" | cut -f1)" = $'100.000000\n250.000000\n350.000000' ] || fail "frequencies: $out"
[[ "$err" == *"500 Hz falls on 0 or 500 Hz"* ]] || fail "500 Hz not reported: $err"
gain() { echo "$out" | awk -v f="$1" -F'\t' '$1 == f { print $2 }'; }
awk -v a="$(gain 350.000000)" -v b="$(gain 250.000000)" 'BEGIN { exit !(a > b + 10) }' || fail "no resonance peak: $out"

# The plant of a rigid drive falls 40 dB a decade.
rigid=$("$sim" response --drive resonance=0,friction=0,viscous=0 --kind plant 20 200)
awk -F'\t' 'NR == 1 { a = $2 } NR == 2 { b = $2 } END { d = a - b; exit !(d > 38 && d < 42) }' <<<"$rigid" || fail "rigid plant: $rigid"

# The loop and the mechanics: the loop has its poles on the controller rate, the mechanics none.
loop=$("$sim" response --drive friction=0 --kind loop 347 1000 2>"$errors")
[[ "$(cat "$errors")" == *"1000 Hz falls on a multiple of the 1 kHz controller rate"* ]] || fail "loop at 1 kHz: $(cat "$errors")"
[ "$(echo "$loop" | wc -l)" = 1 ] || fail "loop lines: $loop"
mech=$("$sim" response --drive friction=0,resonance=0 --kind mechanics 500 1000 5000)
[ "$(echo "$mech" | wc -l)" = 3 ] || fail "mechanics lines: $mech"

set +e
"$sim" response --drive colour=red --kind open 100 2>/dev/null; [ $? = 2 ] || fail "bad SPEC"
"$sim" response --drive id=1 --kind closed 100 2>/dev/null; [ $? = 2 ] || fail "bad kind"
msg=$("$sim" response --drive ts=30 --kind plant 100 2>&1 >/dev/null); rc=$?
set -e
[ "$rc" = 1 ] && [[ "$msg" == *"does not divide"* ]] || fail "ts=30: $rc $msg"
echo ok
