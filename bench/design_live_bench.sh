#!/usr/bin/env bash
# The design dialog's live update (1000 plant points, eight filter stages) against reading the
# plant and open-loop files alone, measured in the same run; with callgrind instruction counts of
# the framework-free update beside the times. Builds nothing: run ./kestrin.sh build first.
#   bench/design_live_bench.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/.."
repeats="${1:-200}"
out="$(QT_QPA_PLATFORM=offscreen build/bin/design_live_bench "$repeats")"
field() { awk -v k="$1" -v c="$2" '$1 == k { print $c }' <<<"$out"; }

echo "live design update, 1000 points, 8 stages (median and min of $repeats, microseconds)"
for k in files_read core_gain core_stage window_gain; do
  printf '  %-12s median %9.1f   min %9.1f\n' "$k" "$(field "$k" 2)" "$(field "$k" 3)"
done
awk -v f="$(field files_read 2)" -v g="$(field core_gain 2)" -v s="$(field core_stage 2)" -v w="$(field window_gain 2)" 'BEGIN {
  printf "  a changed gain costs %.2fx, a changed stage %.2fx the file reads alone\n", g / f, s / f
  printf "  margins and both chart models new: %.3f (gain), %.3f (stage) of a 16.7 ms frame\n", g / 16667, s / 16667
  printf "  typed gain until both chart windows are rebuilt and painted: %.2f frames\n", w / 16667 }'

if command -v valgrind >/dev/null; then
  n=20
  count() {  # instructions inside the function matching $1 over a run of $2 repeats (mode $3)
    local file; file="$(mktemp)"
    QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --callgrind-out-file="$file" --toggle-collect="$1" \
      build/bin/design_live_bench "$2" ${3:-} >/dev/null 2>&1
    awk '/^summary:/ { print $2 }' "$file"; rm -f "$file"
  }
  update="$(count 'kestrin::PidDesign::UpdateLive*' "$n" core)"
  reads="$(count 'kestrin::ReadMeasuredCharacteristic*' "$n" core)"
  # Each repeat of the window path redraws both chart windows once: the difference of two runs
  # leaves the windows' first drawing out.
  redraw3="$(count 'kestrin::ui::ChartWindow::Redraw*' 3)"
  redraw8="$(count 'kestrin::ui::ChartWindow::Redraw*' 8)"
  # UpdateLive runs 2n times; the files are read in pairs n times by the peer and once by the
  # first update.
  awk -v u="$update" -v r="$reads" -v n="$n" 'BEGIN {
    printf "  callgrind: %.0f instructions per live update, %.0f per reading of both file pairs (%.2fx)\n",
           u / (2 * n), r / (n + 1), (u / (2 * n)) / (r / (n + 1)) }'
  awk -v a="$redraw3" -v b="$redraw8" -v u="$update" -v n="$n" 'BEGIN {
    printf "  callgrind: %.0f instructions per chart window redraw (%.1fx a live update)\n",
           (b - a) / 10, ((b - a) / 10) / (u / (2 * n)) }'
fi
