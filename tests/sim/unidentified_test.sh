#!/usr/bin/env bash
# A drive that leaves its ID and string requests unanswered (the noident fault) is listed as
# unidentified and never lent to a sequence; a sound drive beside it is listed and claimed as usual.
set -euo pipefail
bin="$1"
. "$(dirname "$0")/private_env.sh"
export VELDRIX_TIMEOUT_MS=300  # each unanswered request waits this long
drives=(--simulate id=0,set=QVE,fault=noident --simulate id=5,set=QVE)

got=$("$bin/kestrin-cli" list "${drives[@]}")
# The unidentified drive (the first one) has no type text: its group is the empty one.
expected=$'ﾏｲ ｺﾝﾋﾟｭｰﾀ\n  \n    識別できないﾃﾞﾊﾞｲｽ\n  QVE-DRIVE\n    QVE Ver1.00 , ID : 005'
[ "$got" = "$expected" ] || fail "list printed: $got"

# ID 0 is what an unidentified drive would read as: a sequence asking for it finds no drive.
cat >"$work/claim.seq" <<'SEQ'
start;
int r;
r = open_mot_dev(0);
r = read_mot_stat(0, 0);
print("ID 0: ", r);
r = get_device_type(5);
print("ID 5: ", r, " [", device_type, "]");
end;
SEQ
set +e
out=$("$bin/kestrin-cli" run "${drives[@]}" "$work/claim.seq" 2>"$work/err"); rc=$?
set -e
[ "$rc" = 0 ] || fail "run exit $rc: $(cat "$work/err")"
grep -q '^ID 0: -1' <<<"$out" || fail "the unidentified drive was claimed: $out"
grep -q '^ID 5: 9 \[QVE-DRIVE\]' <<<"$out" || fail "the sound drive was not claimed: $out"
grep -q 'no drive with ID 0 is listed' "$work/err" || fail "stderr: $(cat "$work/err")"
echo ok
