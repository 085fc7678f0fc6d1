#!/usr/bin/env bash
# The real executable under Xvfb: window "main" titled "Vokara" at 800x600 shows the
# embedded page, #app mounts, the invoke bridge round-trips, the page stays on its own
# origin, its confirm and alert dialogs show its texts as given, the data folder is
# private, and a localStorage value survives a restart.
# Usage: startup_test.sh VOKARA_CLIENT X11_CLOSE WORK_DIR
set -uo pipefail
exe=$1 x11_close=$2 WORK=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$WORK" && mkdir -p "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"
source "$here/xvfb_env.sh"

app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  stop_all
}
trap cleanup EXIT

start_xvfb || exit 1
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" QTWEBENGINE_DISABLE_SANDBOX=1
# A fake capture device: the permission path is ours, only the device is simulated.
export QTWEBENGINE_CHROMIUM_FLAGS="--use-fake-device-for-media-stream"
unset XDG_DATA_HOME XDG_CONFIG_HOME

launch() {
  port=$(free_port)
  QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port" "$exe" >"$WORK/app-$1.out" 2>"$WORK/app-$1.err" &
  app_pid=$!
}

find_window() { wid=$(xdotool search --onlyvisible --name '^Vokara$' 2>/dev/null | head -1); [[ -n $wid ]]; }

# Asks the host to quit on close, closes the window and expects exit code 0.
quit_cleanly() {
  node --experimental-websocket --no-warnings "$here/cdp.js" "$port" \
    'window.__VOKARA_IPC__.invoke("set_close_behavior", { mode: "quit" })' >/dev/null ||
    fail "set_close_behavior failed"
  "$x11_close" "$wid" || fail "could not send the close request"
  local status=0
  wait_until "the host to exit" host_gone || fail "the host did not exit after the window closed"
  wait "$app_pid"; status=$?
  app_pid=
  [[ $status -eq 0 ]] || fail "exit code $status after closing, expected 0"
}

echo "== first start"
launch first
wait_for "a visible window titled Vokara" find_window
geometry=$(xwininfo -id "$wid")
echo "$geometry" | grep -q 'Width: 800' || fail "window width: $geometry"
echo "$geometry" | grep -q 'Height: 600' || fail "window height: $geometry"
node --experimental-websocket --no-warnings "$here/startup.test.js" "$port" first || fail "page checks (first start)"
node --experimental-websocket --no-warnings "$here/dialogs.test.js" "$port" "$wid" "$WORK/dialog.png" || fail "page dialogs"
echo "dialog screenshot: $WORK/dialog.png"
data="$HOME/.local/share/vokara-client"
[[ $(stat -c %a "$data") == 700 ]] || fail "data folder mode $(stat -c %a "$data"), expected 700"
import -window root "$WORK/screenshot.png" 2>/dev/null && echo "screenshot: $WORK/screenshot.png"
quit_cleanly

echo "== restart"
launch second
wait_for "a visible window titled Vokara after restart" find_window
node --experimental-websocket --no-warnings "$here/startup.test.js" "$port" second || fail "page checks (restart)"
quit_cleanly
echo "PASS host_integration.startup"
