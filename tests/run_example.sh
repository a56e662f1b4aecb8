#!/usr/bin/env bash
# Runs one example sequence as its header says and checks what the header promises:
#   //   build/bin/kestrin-cli run [OPTIONS] examples/NAME.seq   how to run it (required; the
#                                 options, --simulate and --time-scale among them, are used as given)
#   // ... exit status N          the status the run ends with (default 0)
#   // Output: "TEXT"             a line the run prints on standard output, exactly (any number)
#   // Writes: PATH ...           files the run leaves, not empty, relative to the program folder
# that the run ends with "Text End", and that examples/README.md gives the same command line.
# The program folder is a private one, so the graph folder (its sibling) is private too.
set -u
. "$(dirname "$0")/time_scale.sh"
cli=$(realpath "$1")
seq=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
program=$work/program
mkdir "$program"

# A header that does not hold what it should.
refuse() {
  echo "$(basename "$seq"): $*"
  exit 1
}

# A run that did not do what its header promises.
fail() {
  echo "$(basename "$seq"): $*"
  echo "--- standard output:"
  cat "$work/out"
  echo "--- standard error:"
  cat "$work/err"
  exit 1
}

command=$(grep -m1 -oP '^//\s+build/bin/kestrin-cli run \K.*' "$seq")
[ -n "$command" ] || refuse "the header has no line '//   build/bin/kestrin-cli run ... examples/$(basename "$seq")'"
read -r -a args <<< "$command"
[ "${args[-1]}" = "examples/$(basename "$seq")" ] || refuse "the header's command line runs ${args[-1]}"
unset 'args[-1]'
grep -qF -- "\`build/bin/kestrin-cli run $command\`" "$(dirname "$seq")/README.md" ||
  refuse "README.md does not give its command line 'build/bin/kestrin-cli run $command'"
apply_test_time_scale args

(cd "$program" && "$cli" run --program-folder "$program" "${args[@]}" "$seq" > "$work/out" 2> "$work/err" < /dev/null)
rc=$?
want=$(grep -m1 -o '^//.*exit status [0-9]' "$seq" | grep -o '[0-9]$' || true)
[ "$rc" = "${want:-0}" ] || fail "exit status $rc, not ${want:-0}"
grep -qx 'Text End' "$work/out" || fail "no line 'Text End'"

while IFS= read -r line; do
  grep -qxF -- "$line" "$work/out" || fail "no output line '$line'"
done < <(grep -oP '^// Output: "\K.*(?="$)' "$seq")

for path in $(grep -oP '^// Writes: \K.*' "$seq"); do
  [ -s "$program/$path" ] || fail "no file $path, or an empty one"
done
exit 0
