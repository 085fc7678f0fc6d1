#!/usr/bin/env bash
# The real executable with no display at all: the start-up failure line and exit 101,
# not Qt's abort.
set -uo pipefail
exe=$1
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR=/nonexistent "$exe" 2>&1 >/dev/null)
code=$?
want="failed to build the application: no display: DISPLAY is not set"
[[ $code == 101 ]] || { echo "FAIL: exit $code, stderr: $err"; exit 1; }
[[ $err == "$want" ]] || { echo "FAIL: stderr: $err"; exit 1; }
echo "no display: ok"
