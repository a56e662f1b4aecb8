#!/usr/bin/env bash
# The sequence language against its peers, measured side by side in one run:
#  1. a counting loop of 10,000,000 passes in kestrin-cli, lua5.4 and python3 (hyperfine);
#  2. load time of generated 6,300- and 63,000-line sequences (load_bench);
#  3. 1,000,000 printed lines through the message channel to standard output, with peak memory
#     against a run of 100,000 lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$root/build/bin/kestrin-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passes=${1:-10000000}

cat > "$work/loop.seq" <<SEQ
start;
int i;
i = 0;
loop (i < $passes);
  i = i + 1;
endloop;
end;
SEQ
printf 'local i = 0\nwhile i < %d do\n  i = i + 1\nend\n' "$passes" > "$work/loop.lua"
printf 'i = 0\nwhile i < %d:\n    i = i + 1\n' "$passes" > "$work/loop.py"

echo "== counting loop, $passes passes"
hyperfine -N -w 1 -r 5 --export-json "$work/loop.json" \
  -n kestrin "$cli run $work/loop.seq" -n lua5.4 "lua5.4 $work/loop.lua" -n python3 "python3 $work/loop.py" >/dev/null
python3 - "$work/loop.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
k = r["kestrin"]["median"]
for name in ("kestrin", "lua5.4", "python3"):
    m = r[name]["median"]
    print(f"{name:8s} median {m*1000:8.1f} ms   kestrin/{name} = {k/m:5.2f}")
print("kestrin faster than python3:", "yes" if k < r["python3"]["median"] else "NO")
PY

echo "== load"
"$root/build/bin/load_bench"

echo "== printed lines"
for lines in 100000 1000000; do
  cat > "$work/print.seq" <<SEQ
start;
int i;
i = 0;
loop (i < $lines);
  i = i + 1;
  print("line ", i);
endloop;
end;
SEQ
  /usr/bin/time -f "%e %M" -o "$work/time" "$cli" run "$work/print.seq" > "$work/out"
  read -r secs rss < "$work/time"
  got=$(grep -c '^line ' "$work/out")
  python3 -c "print(f'{$lines:8d} lines: {$secs:6.2f} s, {$lines/max($secs,1e-9):10.0f} lines/s, peak RSS {$rss/1024:6.1f} MiB, lines out {$got}')"
done
