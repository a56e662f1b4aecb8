#!/usr/bin/env bash
# Runs one script test: kestrin-cli run on NAME.seq, compared with NAME.out (exact, byte for byte).
# Optional: NAME.args (extra arguments, one line in shell quoting, e.g. --simulate id=5,set=QVA), NAME.rc (expected
# exit status, default 0), NAME.frames (the frame log of the simulated drives, compared exactly; the
# run gets --frame-log), NAME.sed (a sed script applied to the output first, for values that vary),
# NAME.err (the standard error it must print, exactly).
# In NAME.out, @DIR@ stands for the folder of the test files.
# A third argument names the expected files' base (FOLDER/NAME) when the sequence lives elsewhere (an example).
set -u
. "$(dirname "$0")/time_scale.sh"
cli=$1
seq=$2
dir=$(cd "$(dirname "$seq")" && pwd)
base=${3:-"$dir/$(basename "$seq" .seq)"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
args=()
# The arguments are words as the shell splits them, so that "" gives an empty one.
[ -f "$base.args" ] && eval "args=($(< "$base.args"))"
apply_test_time_scale args
[ -f "$base.frames" ] && args+=(--frame-log "$work/frames")
expected_rc=0
[ -f "$base.rc" ] && expected_rc=$(cat "$base.rc")
# Run from another folder: nothing may depend on the working directory.
(cd "$work" && "$cli" run --program-folder "$work/bin" "${args[@]}" "$dir/$(basename "$seq")" > "$work/stdout" 2> "$work/stderr" </dev/null)
rc=$?
sed "s|@DIR@|$dir|g" "$base.out" > "$work/expected"
[ -f "$base.sed" ] && sed -i -f "$base.sed" "$work/stdout"
status=0
if ! cmp -s "$work/expected" "$work/stdout"; then
  echo "output differs from $base.out:"
  diff "$work/expected" "$work/stdout"
  status=1
fi
if [ -f "$base.frames" ] && ! cmp -s "$base.frames" "$work/frames"; then
  echo "frames differ from $base.frames:"
  diff "$base.frames" "$work/frames"
  status=1
fi
if [ -f "$base.err" ] && ! cmp -s "$base.err" "$work/stderr"; then
  echo "standard error differs from $base.err:"
  diff "$base.err" "$work/stderr"
  status=1
fi
if [ "$rc" != "$expected_rc" ]; then
  echo "exit status $rc, expected $expected_rc"
  cat "$work/stderr"
  status=1
fi
exit $status
