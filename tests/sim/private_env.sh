# Sourced by the simulator's script tests: a scratch folder removed at exit (with any background job
# still running), simulated drives' folders made inside it and never the user's, and fail().
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait || true; rm -rf "$work"' EXIT
export VELDRIX_SIM_DIR="$work/none"
export TMPDIR="$work"
unset XDG_RUNTIME_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }
