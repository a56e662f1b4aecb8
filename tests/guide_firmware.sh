#!/usr/bin/env bash
# Runs docs/guide.md's flash and set-id commands as the page writes them (from the source folder) against a
# simulated drive with ID 5 and fails unless the drive then reports the version text of the shipped image
# under its new ID. Also fails when examples/firmware/make_firmware.sh no longer makes the committed image.
#   guide_firmware.sh BIN_DIR
set -u
bin=$(realpath "$1")
cd "$(dirname "$0")/.." || exit 1
work=$(mktemp -d)
export VELDRIX_SIM_DIR=$work/drives
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

examples/firmware/make_firmware.sh "$work/made.mot" > /dev/null || fail "make_firmware.sh failed"
cmp -s "$work/made.mot" examples/firmware/qve_ver1.10.mot ||
  fail "examples/firmware/make_firmware.sh does not make the committed qve_ver1.10.mot"
version=$(grep -oP '^version="\K[^"]*' examples/firmware/make_firmware.sh)

# A page's command: the indented line that starts with $1, without its trailing comment.
page_command() {
  grep -m1 -oP "^\\s+\\Kbuild/bin/kestrin-cli $1 .*" docs/guide.md | sed 's/\s*#.*$//'
}
flash=$(page_command flash)
set_id=$(page_command set-id)
[ -n "$flash" ] && [ -n "$set_id" ] || fail "docs/guide.md gives no flash or set-id command"
[[ $flash == *examples/firmware/qve_ver1.10.mot ]] || fail "the guide's flash command does not use the shipped image: $flash"

"$bin/veldrix-sim" --dir "$VELDRIX_SIM_DIR" --drive id=5,set=QVE > "$work/sim.out" 2>&1 &
sim=$!
cli() { "$bin/kestrin-cli" "$@" --program-folder "$work/program" < /dev/null; }
mkdir -p "$work/program"
for _ in $(seq 150); do
  cli list 2> /dev/null | grep -q QVE && break
  sleep 0.2
done
cli list > "$work/before" 2>&1
grep -q QVE "$work/before" || fail "the simulated drive did not appear"
grep -qF "$version" "$work/before" && fail "the drive reports $version before the rewrite"

# The page's lines, with the build's own programs.
run_page_command() {
  read -r -a args <<< "${1#build/bin/kestrin-cli }"
  cli "${args[@]}" > "$work/out" 2>&1 || { cat "$work/out"; fail "$1"; }
}
run_page_command "$flash"
grep -q 'ファーム書き換え終了' "$work/out" || { cat "$work/out"; fail "the rewrite did not end: $flash"; }
run_page_command "$set_id"
cli list > "$work/after" 2>&1
grep -P '\b0*12\b' "$work/after" | grep -qF "$version" ||
  { cat "$work/after"; fail "the drive does not report $version under ID 12"; }
exit 0
