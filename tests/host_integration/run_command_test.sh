#!/usr/bin/env bash
# The README's run command (scripts/run.sh) with the real executable under Xvfb: while the
# window is open the demo accounts stay the last lines on the terminal and the client's
# output, a page's console line among it, lands in the log file that the command names; a
# normal end prints nothing more; a client that cannot start shows its exit code and its
# last lines on the terminal.
# Usage: run_command_test.sh VOKARA_CLIENT X11_CLOSE WORK_DIR SERVICE_PORT
set -uo pipefail
exe=$1 x11_close=$2 WORK=$3 service_port=$4
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
rm -rf "$WORK" && mkdir -p "$WORK"
source "$here/xvfb_env.sh"

# A tree holding the repository's own run.sh and chat service and the built executable;
# setup and build do nothing, as the program is built already.
tree="$WORK/tree"
mkdir -p "$tree/scripts" "$tree/build/release"
ln -s "$repo/scripts/run.sh" "$tree/scripts/run.sh"
ln -s "$repo/chat-service" "$tree/chat-service"
ln -s "$exe" "$tree/build/release/vokara-client"
for step in setup build; do printf '#!/bin/sh\n' >"$tree/scripts/$step.sh" && chmod +x "$tree/scripts/$step.sh"; done

# Each run gets a session of its own, so that its service and client end with it.
run_pid=
cleanup() {
  [[ -n $run_pid ]] && kill -- -"$run_pid" 2>/dev/null
  stop_all
}
trap cleanup EXIT
# start_run TERMINAL_FILE [VAR=VALUE...]: starts the run command, its output to the file.
start_run() {
  local out=$1
  shift
  (cd "$tree" && exec env "$@" VOKARA_SERVICE_PORT="$service_port" setsid scripts/run.sh >"$out" 2>&1 </dev/null) &
  run_pid=$!
}
run_gone() { ! kill -0 "$run_pid" 2>/dev/null; }
group_gone() { ! kill -0 -- -"$run_pid" 2>/dev/null; }
# Ends once the run command and everything it started have ended; answers its exit code.
finish_run() {
  local status
  wait_until "the run command to end" run_gone || fail "the run command did not end: $(cat "$1")"
  wait "$run_pid"; status=$?
  wait_for "the run command's service and client to end" group_gone
  run_pid=
  return "$status"
}
# The terminal (file $1) ends with the demo accounts as the service printed them.
accounts_last() {
  local accounts
  accounts=$(awk '/^demo accounts:/ { shown = 1; print; next } shown && /^  / { print; next } shown { exit }' \
    "$tree/build/release/chat-service.log")
  [[ -n $accounts && $(tail -n "$(wc -l <<<"$accounts")" "$1") == "$accounts" ]]
}

start_xvfb || exit 1
use_private_session

echo "== a normal run"
terminal="$WORK/terminal-window"
port=$(free_port)
start_run "$terminal" QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port"
find_window() { wid=$(xdotool search --onlyvisible --name '^Vokara$' 2>/dev/null | head -1); [[ -n $wid ]]; }
window_or_end() { find_window || { run_gone && fail "the run command ended: $(cat "$terminal")"; }; }
wait_for "a visible window titled Vokara" window_or_end
named=$(sed -n "s/^run: the desktop client's output goes to //p" "$terminal")
[[ -n $named ]] || fail "the run command names no log of the client's output: $(cat "$terminal")"
[[ $named == /* ]] || named="$tree/$named"
marker="run command console line $RANDOM$RANDOM"
node --experimental-websocket --no-warnings "$here/cdp.js" "$port" "console.error('$marker'), true" >/dev/null ||
  fail "could not write to the page's console"
wait_for "the page's console line in the log or on the terminal" grep -qsF "$marker" "$named" "$terminal"
grep -qF "$marker" "$terminal" && fail "the page's console line reached the terminal: $(cat "$terminal")"
grep -qF "$marker" "$named" || fail "the page's console line is not in $named"
pass "the client's output, the page's console line among it, goes to $named"
accounts_last "$terminal" || fail "the demo accounts are not the last lines on the terminal: $(cat "$terminal")"
sed -n "/^run: the desktop client's output goes to/,\$p" "$terminal" | grep -q '^demo accounts:' ||
  fail "the log is not named before the accounts: $(cat "$terminal")"
pass "the terminal ends with the demo accounts while the window is open ($(wc -l <"$terminal") lines)"

node --experimental-websocket --no-warnings "$here/cdp.js" "$port" \
  'window.__VOKARA_IPC__.invoke("set_close_behavior", { mode: "quit" })' >/dev/null || fail "set_close_behavior failed"
"$x11_close" "$wid" || fail "could not send the close request"
finish_run "$terminal"; status=$?
[[ $status == 0 ]] || fail "the run command ended with $status after the window closed: $(cat "$terminal")"
accounts_last "$terminal" || fail "the run command printed more after a normal end: $(cat "$terminal")"
pass "a normal end prints nothing after the accounts"

echo "== a client that cannot start"
terminal="$WORK/terminal-no-display"
start_run "$terminal" -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM
finish_run "$terminal"; status=$?
[[ $status == 101 ]] || fail "the run command ended with $status, expected the client's 101: $(cat "$terminal")"
after=$(sed -n '/^demo accounts:/,$p' "$terminal")
{ grep -q '^failed to build the application: no display' <<<"$after" && grep -q 'exit code 101' <<<"$after"; } ||
  fail "the terminal lacks the client's failure line or its exit code: $(cat "$terminal")"
pass "the failure shows on the terminal: $(grep '^failed to build the application' "$terminal")"
echo "PASS host_integration.run_command"
