#!/usr/bin/env bash
# kestrin-cli list --simulate and veldrix-sim's own checks, end to end; leaves no process behind.
set -euo pipefail
bin="$1"
. "$(dirname "$0")/private_env.sh"

expected=$'ﾏｲ ｺﾝﾋﾟｭｰﾀ\n  QVD-DRIVE\n    QVD Ver1.00 , ID : 007\n  QVE-DRIVE\n    QVE Ver1.00 , ID : 005'
got=$("$bin/kestrin-cli" list --simulate id=5,set=QVE --simulate id=7,set=QVD)
[ "$got" = "$expected" ] || fail "list printed: $got"

# --simulate initialises the library once, on the private folder, in the same process (run again, the
# program would initialise it a second time, first on the default folder).
err=$(VELDRIX_DEBUG=1 "$bin/kestrin-cli" list --simulate id=5 2>&1 >/dev/null)
[ "$(grep -c 'veldrix: sim backend:' <<<"$err")" = 1 ] || fail "library started more than once: $err"
[[ "$err" == *"veldrix: sim backend: folder $work/kestrin-sim-"* ]] || fail "not on the private folder: $err"

# The frame log reaches the private simulator; no drive traffic means an empty log.
"$bin/kestrin-cli" list --simulate id=1 --frame-log "$work/frames.log" >/dev/null
[ -f "$work/frames.log" ] && [ ! -s "$work/frames.log" ] || fail "frame log"

# A bad SPEC is a usage error with veldrix-sim's reason.
set +e
err=$("$bin/kestrin-cli" list --simulate id=300 2>&1 >/dev/null); rc=$?
set -e
[ "$rc" = 2 ] || fail "bad spec exit $rc"
[[ "$err" == *'bad value "300" for id'* ]] || fail "bad spec message: $err"

# Without --simulate (and no simulator running) only the root; the libusb backend loads quietly.
err=$(VELDRIX_DEBUG=1 "$bin/kestrin-cli" list 2>&1 >"$work/out")
[ "$(cat "$work/out")" = 'ﾏｲ ｺﾝﾋﾟｭｰﾀ' ] || fail "empty list: $(cat "$work/out")"
[[ "$err" == *'veldrix: libusb backend:'* ]] || fail "libusb backend not loaded: $err"
[ -z "$("$bin/kestrin-cli" list 2>&1 >/dev/null)" ] || fail "stderr without VELDRIX_DEBUG"

# Nothing left: no simulator process of ours, no private folder.
sleep 0.1
! pgrep -f "veldrix-sim --dir $work" >/dev/null || fail "simulator left running"
[ -z "$(find "$work" -maxdepth 1 -name 'kestrin-sim-*')" ] || fail "private folder left behind"

# veldrix-sim refuses bad input itself.
set +e
"$bin/veldrix-sim" --dir "$work/s" --drive colour=red 2>"$work/err"; rc=$?
set -e
[ "$rc" = 2 ] && grep -q 'unknown key "colour"' "$work/err" || fail "veldrix-sim bad key (rc $rc)"

# More simulated drives than the library's 128 slots: refused naming the limit, nothing started.
specs=()
for n in $(seq 129); do specs+=(--simulate "id=$((n % 256))"); done
set +e
"$bin/kestrin-cli" list "${specs[@]}" 2>"$work/err"; rc=$?
set -e
[ "$rc" = 2 ] && grep -q 'at most 128 drives; 129 were asked for' "$work/err" || fail "129 drives (rc $rc): $(cat "$work/err")"

# The library exports only VELDRIX_ symbols and links libusb.
lib="$bin/../lib/libveldrix.so"
others=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^VELDRIX_' || true)
[ -z "$others" ] || fail "other exports: $others"
readelf -d "$lib" | grep -q 'libusb-1.0' || fail "libveldrix does not link libusb"
echo "cli list: all checks passed"
