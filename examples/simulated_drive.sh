# Sourced by the example scripts with their arguments: one simulated drive, device ID 1, command
# set QVE, without noise and friction, its time 50 times faster, kept until the script ends; and
# `cli COMMAND ...`, kestrin-cli on that drive with the program folder $work/program, so that
# every result lands in the graph folder $work/graph. Sets bin (the first argument, default
# build/bin), examples (this folder) and work (a scratch folder, removed at exit).
bin=$(cd "${1:-build/bin}" && pwd)
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
export VELDRIX_SIM_DIR=$work/drives
"$bin/veldrix-sim" --dir "$VELDRIX_SIM_DIR" --time-scale 50 --drive id=1,set=QVE,noise=0,friction=0 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$work"' EXIT
cli() { "$bin/kestrin-cli" "$1" --program-folder "$work/program" --time-scale 50 "${@:2}"; }
mkdir -p "$work/program"
for _ in $(seq 150); do
  cli list | grep -q QVE && break
  sleep 0.2
done
cli list | grep -q QVE || { echo "the simulated drive did not appear" >&2; exit 1; }
