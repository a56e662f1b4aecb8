#!/usr/bin/env bash
# Makes the sample firmware image qve_ver1.10.mot: 2 KiB from address 0, the version text
# "QVE Ver1.10" ended by 0x00 at 0x000100 (where a drive reads the version it reports), the rest
# a fixed byte pattern; converted to S2 records by ../make_s2.sh (srec_cat). The same bytes every run,
# so the committed file is what this script makes.
#   examples/firmware/make_firmware.sh [OUTPUT.mot]     (default: qve_ver1.10.mot beside this script)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/qve_ver1.10.mot}
version="QVE Ver1.10"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 0x000..0x0FF: the bytes 00 to FF; 0x100: the version text and 0x00; then FF up to 2 KiB.
{
  for i in $(seq 0 255); do printf "\\x$(printf %02x "$i")"; done
  printf '%s\0' "$version"
} > "$work/image.bin"
head -c $((2048 - $(stat -c %s "$work/image.bin"))) /dev/zero | tr '\0' '\377' >> "$work/image.bin"
"$here/../make_s2.sh" "$work/image.bin" "$work/image.mot" > /dev/null
mv "$work/image.mot" "$out"
echo "$out: firmware $version"
