#!/usr/bin/env bash
# The sequence language against its peers, measured side by side in one run, each figure with the
# min and median of several runs and callgrind's instruction count beside it (the count does not
# depend on the machine's load; it is taken at a tenth of the passes):
#  1. a counting loop in kestrin-cli, lua5.4 and /usr/bin/python3;
#  2. loops with a float, an if, an array element and a gosub, against the same loops in lua5.4;
#  3. an empty sequence's whole run against lua5.4 running an empty chunk;
#  4. the first load of a 63,000-line sequence in a fresh process (load_bench --first), and the
#     repeated loads of load_bench;
#  5. 1,000,000 printed lines through the message channel to standard output, with peak memory
#     against a run of 100,000 lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$root/build/bin/kestrin-cli"
lua=/usr/bin/lua5.4
python=/usr/bin/python3   # not the first python3 on PATH: that can be a launcher adding its own start-up
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passes=${1:-10000000}
runs=${RUNS:-7}

# seq and lua bodies of each loop; PASSES is replaced by the number of passes.
write_case() {  # name seq-text lua-text
  printf '%s\n' "$2" > "$work/$1.seq.in"
  printf '%s\n' "$3" > "$work/$1.lua.in"
}
write_case count 'start;
int i;
loop (i < PASSES);
  i = i + 1;
endloop;
end;' 'local i = 0
while i < PASSES do
  i = i + 1
end'
write_case float 'start;
int i;
float x;
loop (i < PASSES);
  x = x + 0.5;
  i = i + 1;
endloop;
end;' 'local i, x = 0, 0.0
while i < PASSES do
  x = x + 0.5
  i = i + 1
end'
write_case if 'start;
int i;
int j;
loop (i < PASSES);
  if (i > 5);
    j = j + 1;
  else;
    j = j - 1;
  endif;
  i = i + 1;
endloop;
end;' 'local i, j = 0, 0
while i < PASSES do
  if i > 5 then j = j + 1 else j = j - 1 end
  i = i + 1
end'
write_case array 'start;
int i;
int k;
int a[16];
k = 5;
loop (i < PASSES);
  a[k] = a[k] + 1;
  i = i + 1;
endloop;
end;' 'local i, k, a = 0, 5, {}
for n = 0, 15 do a[n] = 0 end
while i < PASSES do
  a[k] = a[k] + 1
  i = i + 1
end'
write_case gosub 'start;
int i;
loop (i < PASSES);
  gosub inc;
endloop;
end;
sub inc;
  i = i + 1;
return;
endsub;' 'local i = 0
local function inc() i = i + 1 end
while i < PASSES do
  inc()
end'
printf 'start;\nend;\n' > "$work/empty.seq"

make_files() {  # passes suffix
  for name in count float if array gosub; do
    sed "s/PASSES/$1/" "$work/$name.seq.in" > "$work/$name$2.seq"
    sed "s/PASSES/$1/" "$work/$name.lua.in" > "$work/$name$2.lua"
  done
  printf 'i = 0\nwhile i < %d:\n    i = i + 1\n' "$1" > "$work/count$2.py"
}
make_files "$passes" ""
make_files "$((passes / 10))" "_small"

instructions() {  # command...
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# name command: hyperfine's min and median, and the instruction count of the _small variant.
declare -A minimum median count
measure() {
  local name=$1 timed=$2 counted=$3
  hyperfine -N -w 1 -r "$runs" --export-json "$work/h.json" "$timed" >/dev/null 2>&1
  read -r minimum[$name] median[$name] < <($python -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][0]; print(r['min'], r['median'])" "$work/h.json")
  count[$name]=$(instructions $counted)
}
report() {  # kestrin-name peer-name
  $python - "$1" "$2" "${minimum[$1]}" "${median[$1]}" "${count[$1]}" "${minimum[$2]}" "${median[$2]}" "${count[$2]}" <<'PY'
import sys
a, b = sys.argv[1], sys.argv[2]
amin, amed, acnt, bmin, bmed, bcnt = map(float, sys.argv[3:])
print(f"{a:16s} min {amin*1000:8.1f} ms  median {amed*1000:8.1f} ms  {acnt/1e6:9.1f} M instructions")
print(f"{b:16s} min {bmin*1000:8.1f} ms  median {bmed*1000:8.1f} ms  {bcnt/1e6:9.1f} M instructions")
print(f"  ratio {a}/{b}: min {amin/bmin:5.2f}  median {amed/bmed:5.2f}  instructions {acnt/bcnt:5.2f}")
PY
}

echo "== loops, $passes passes (instructions at $((passes / 10)))"
for name in count float if array gosub; do
  measure "kestrin-$name" "$cli run $work/$name.seq" "$cli run $work/${name}_small.seq"
  measure "lua-$name" "$lua $work/$name.lua" "$lua $work/${name}_small.lua"
  report "kestrin-$name" "lua-$name"
done
measure python-count "$python $work/count.py" "$python $work/count_small.py"
report kestrin-count python-count

echo "== empty sequence, whole run"
measure kestrin-empty "$cli run $work/empty.seq" "$cli run $work/empty.seq"
measure lua-empty "$lua -e ''" "$lua -e ;"  # an empty chunk (counted as one empty statement: the count's command is split on blanks)
report kestrin-empty lua-empty

echo "== first load of 63,000 lines in a fresh process (ms, $runs processes)"
for _ in $(seq "$runs"); do "$root/build/bin/load_bench" --first; done | sort -n |
  $python -c "import sys,statistics; v=[float(x) for x in sys.stdin]; print(f'min {min(v):.2f} ms  median {statistics.median(v):.2f} ms')"
echo "instructions: $(instructions "$root/build/bin/load_bench" --first)"

echo "== repeated loads"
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
  $python -c "print(f'{$lines:8d} lines: {$secs:6.2f} s, {$lines/max($secs,1e-9):10.0f} lines/s, peak RSS {$rss/1024:6.1f} MiB, lines out {$got}')"
done
