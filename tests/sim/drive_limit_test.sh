#!/usr/bin/env bash
# 128 simulated drives fill the library's table and are all listed; a 129th is refused up front,
# naming the 128 device slots, instead of waiting for an arrival that cannot come.
set -euo pipefail
bin="$1"
. "$(dirname "$0")/private_env.sh"

specs() { for ((i = 0; i < $1; i++)); do printf -- '--simulate\nid=%d,firmware=echo\n' "$i"; done; }

mapfile -t args < <(specs 128)
"$bin/kestrin-cli" list "${args[@]}" >"$work/out" || fail "128 drives: exit $?"
[ "$(grep -c ' , ID : ' "$work/out")" = 128 ] || fail "128 drives listed as: $(grep -c ' , ID : ' "$work/out")"
for id in 000 063 127; do grep -q " , ID : $id\$" "$work/out" || fail "drive $id not listed"; done

mapfile -t args < <(specs 129)
set +e
err=$("$bin/kestrin-cli" list "${args[@]}" 2>&1 >/dev/null); rc=$?
set -e
[ "$rc" = 2 ] || fail "129 drives: exit $rc, expected 2 (usage)"
[[ "$err" == *"the device library holds at most 128 drives; 129 were asked for"* ]] ||
  fail "129 drives: $err"
[ -z "$(find "$work" -maxdepth 1 -name 'kestrin-sim-*')" ] || fail "private folder made for a refused command"
echo "ok"
