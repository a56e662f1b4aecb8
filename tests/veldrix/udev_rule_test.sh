#!/usr/bin/env bash
# The udev rule gives the drives to the group "veldrix" and never to everyone: every rule that sets
# a mode sets the group too, and no mode lets others read or write.
set -euo pipefail
rule="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
grep -q 'MODE=' "$rule" || fail "no rule sets a mode"
while IFS= read -r line; do
  mode=$(sed -n 's/.*MODE="\([0-7]*\)".*/\1/p' <<<"$line")
  [[ "$line" == *'GROUP="veldrix"'* ]] || fail "a mode without the group: $line"
  (( (8#$mode & 8#007) == 0 )) || fail "others get access ($mode): $line"
done < <(grep 'MODE=' "$rule")
echo ok
