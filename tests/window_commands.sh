#!/usr/bin/env bash
# Starts the window exactly as README.md, docs/guide.md and examples/README.md write it (each indented
# `build/bin/kestrin --simulate ...` line, from the source folder) and fails unless every simulated drive
# it names comes up, the window stays up, and SIGTERM ends it with status 0.
#   window_commands.sh BIN_DIR
set -u
bin=$(realpath "$1")
cd "$(dirname "$0")/.." || exit 1
status=0

# Waits up to $2 seconds for $1 drive sockets in the private simulator folder under $work; fails early when the
# window ended.
wait_for_drives() {
  local want=$1 deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    kill -0 "$pid" 2>/dev/null || return 1
    (($(find "$work"/kestrin-sim-* -type s 2>/dev/null | wc -l) >= want)) && return 0
    sleep 0.2
  done
  return 1
}

run_one() {
  local line=$1 work
  work=$(mktemp -d)
  read -r -a args <<< "${line#build/bin/kestrin }"
  local drives
  drives=$(grep -o -- '--simulate' <<< "$line" | wc -l)
  HOME=$work XDG_RUNTIME_DIR=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=offscreen \
    "$bin/kestrin" "${args[@]}" > "$work/out" 2>&1 < /dev/null &
  pid=$!
  if ! wait_for_drives "$drives" 60 || ! kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null
    wait "$pid"
    echo "FAIL ($?): $line"
    cat "$work/out"
    status=1
  else
    kill -TERM "$pid"
    wait "$pid"
    local rc=$?
    [ "$rc" = 0 ] || { echo "FAIL: $line ended with $rc on SIGTERM"; cat "$work/out"; status=1; }
  fi
  rm -rf "$work"
}

mapfile -t lines < <(grep -hoP '^\s+\Kbuild/bin/kestrin --simulate .*\.seq$' README.md docs/guide.md examples/README.md | sort -u)
((${#lines[@]} > 0)) || { echo "no window command line found in the pages"; exit 1; }
for line in "${lines[@]}"; do run_one "$line"; done
exit $status
