#!/bin/sh
# Runs every libFuzzer target of BUILD_DIR/bin over its seed corpus for a fixed number of runs;
# fails on the first crash or sanitizer report. The corpus folders are read, never written.
#   fuzz/run_ci.sh build-fuzz
# The number of runs is fixed per target so that each takes well under a minute on one core: the
# sequence targets load and run whole sequences (one of them against simulated drives), the others
# small decoders. FUZZ_CI_RUNS sets one number for all. A target that runs slow on a busy machine
# (sim_wire waits on its in-process simulator) is also stopped after 90 seconds.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$1
here=$(cd "$(dirname "$0")" && pwd)
runs_of() {
    if [ -n "${FUZZ_CI_RUNS:-}" ]; then echo "$FUZZ_CI_RUNS"; return; fi
    case $1 in
    sequence_sim) echo 1000 ;;
    sequence | sim_wire) echo 5000 ;;
    *) echo 20000 ;;
    esac
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
found=0
for corpus in "$here"/corpus/*/; do
    name=$(basename "$corpus")
    target="$build/bin/${name}_fuzzer"
    [ -x "$target" ] || { echo "missing $target" >&2; exit 1; }
    found=$((found + 1))
    mkdir "$scratch/$name"
    runs=$(runs_of "$name")
    echo "== $name: $runs runs"
    # New inputs go to the scratch folder so the checked-in seeds stay as they are.
    "$target" -runs="$runs" -max_total_time=90 -seed=1 -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$scratch/" "$scratch/$name" "$corpus" 2>"$scratch/$name.log" || {
        tail -n 40 "$scratch/$name.log" >&2
        echo "$name: crash or sanitizer report" >&2
        exit 1
    }
    tail -n 1 "$scratch/$name.log"
done
[ "$found" -gt 0 ] || { echo "no corpus folders" >&2; exit 1; }
