#!/usr/bin/env bash
# Makes S2 records (24-bit addresses), the only data records the firmware rewrite takes, from a raw
# binary with srec_cat (Debian package srecord), and checks that every data record is S2.
#   examples/make_s2.sh [firmware.bin] [firmware.mot]     (without arguments: a 300-byte sample)
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=${1:-$work/sample.bin}
out=${2:-$work/sample.mot}
[ -n "${1:-}" ] || head -c 300 /dev/urandom > "$bin"
srec_cat "$bin" -binary -output "$out" -motorola -address-length=3
data=$(grep -c '^S[123]' "$out")
s2=$(grep -c '^S2' "$out")
echo "$out: $s2 S2 records of $data data records"
[ "$data" -gt 0 ] && [ "$s2" -eq "$data" ]
