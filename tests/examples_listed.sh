#!/usr/bin/env bash
# Fails unless examples/README.md links every file of the examples folder: a line with ](FILE).
set -u
cd "$(dirname "$0")/../examples" || exit 1
status=0
for file in $(find . -type f ! -name README.md | sed 's|^\./||' | sort); do
  grep -qF "]($file)" README.md && continue
  echo "examples/README.md does not list $file"
  status=1
done
exit $status
