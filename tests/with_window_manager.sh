#!/usr/bin/env bash
# Runs a command on a private X server with a window manager (openbox), so that windows get frames
# and title bars as on a desktop: placement by frames can only be checked there.
#   with_window_manager.sh COMMAND [ARG]...
set -u
exec xvfb-run -a -s "-screen 0 1600x1000x24" bash -c 'openbox --sm-disable >/dev/null 2>&1 & wm=$!
  # The manager owns the screen once it has set its supporting-window property.
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
  "$@"; rc=$?; kill $wm; exit $rc' bash "$@"
