#!/usr/bin/env bash
# The real executable where no window can be shown: the start-up failure line and exit
# 101, never Qt's abort. Covers no display at all, a Wayland socket nobody named (left
# behind, or listening), a named socket that speaks no Wayland, and a platform Qt lacks.
# Usage: no_display_test.sh VOKARA_CLIENT WORK_DIR
set -uo pipefail
exe=$1 WORK=$2
rm -rf "$WORK" && mkdir -p "$WORK/runtime" && chmod 700 "$WORK/runtime"
sock="$WORK/runtime/wayland-0"
listener=
cleanup() { [[ -n $listener ]] && kill "$listener" 2>/dev/null; }
trap cleanup EXIT

# A socket file nobody listens on: the listener is killed so that it cannot remove it.
node -e 'require("net").createServer().listen(process.argv[1], () => process.kill(process.pid, "SIGKILL"))' "$sock"
[[ -S $sock ]] || { echo "FAIL: no stray socket at $sock"; exit 1; }

# Runs the client with only the given variables of the display environment; answers its
# exit code and standard error as "code|stderr".
start() {
  local err code
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE XDG_RUNTIME_DIR="$WORK/runtime" \
    HOME="$WORK" "$@" "$exe" 2>&1 >/dev/null)
  code=$?
  echo "$code|$err"
}
prefix="failed to build the application: "
failures=0
# expect NAME WANTED_STDERR_PATTERN [VAR=VALUE...]: exit 101, and a last stderr line that
# matches the pattern (a glob).
expect() {
  local name=$1 want=$2
  shift 2
  local got code err last
  got=$(start "$@")
  code=${got%%|*} err=${got#*|}
  last=$(tail -n 1 <<<"$err")
  if [[ $code != 101 ]] || ! grep -q "^$prefix" <<<"$err" || [[ $(grep -c "^$prefix" <<<"$err") != 1 ]]; then
    echo "FAIL $name: exit $code, stderr: $err"
    failures=$((failures + 1))
  elif [[ -n $want && $(grep "^$prefix" <<<"$err") != $want ]]; then
    echo "FAIL $name: stderr: $err"
    failures=$((failures + 1))
  else
    echo "ok - $name: ${last:0:120}"
  fi
}

expect "nothing at all" "${prefix}no display: DISPLAY is not set" XDG_RUNTIME_DIR=/nonexistent
expect "a stray Wayland socket nobody named" "${prefix}no display: DISPLAY is not set"
expect "an X display nobody serves" "${prefix}no display: the X display :4093 cannot be reached" DISPLAY=:4093
expect "Wayland asked for, the socket stray" "${prefix}no display: no Wayland compositor is running" QT_QPA_PLATFORM=wayland
# A platform Qt has no plugin for passes the check; Qt's own refusal ends the same way.
expect "a platform Qt lacks" "${prefix}This application failed to start because no Qt platform plugin could be initialized.*" \
  QT_QPA_PLATFORM=no-such-platform

# A listening socket that speaks no Wayland: whether the check stops it (no Wayland
# plugin, as on a machine set up by scripts/setup.sh) or Qt does, the line and 101.
node -e 'require("fs").rmSync(process.argv[1]); require("net").createServer((c) => c.destroy()).listen(process.argv[1])' "$sock" &
listener=$!
until [[ -S $sock ]]; do kill -0 "$listener" 2>/dev/null || { echo "FAIL: the listener ended"; exit 1; }; sleep 0.05; done
expect "an unnamed listening socket" "${prefix}no display: DISPLAY is not set"
expect "a named socket that speaks no Wayland" "" WAYLAND_DISPLAY=wayland-0
expect "Wayland asked for, the socket speaks no Wayland" "" QT_QPA_PLATFORM=wayland

((failures == 0)) || exit 1
echo "no display: ok"
