#!/usr/bin/env bash
# The whole program end to end under Xvfb with a notification area: the real executable
# against the local chat service (on the address compiled into its web client), driven
# through the remote debugging port: sign in, open a channel, send a message, close to
# the tray, restore from the tray, quit with "Sair". Screenshots land in WORK_DIR.
# Usage: desktop_e2e.sh VOKARA_CLIENT X11_CLOSE WORK_DIR SERVICE_PORT
set -uo pipefail
exe=$1 x11_close=$2 WORK=$3 service_port=$4
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
host_tests="$repo/tests/host_integration"
rm -rf "$WORK" && mkdir -p "$WORK"
source "$host_tests/xvfb_env.sh"
source "$host_tests/tray_env.sh"

app_pid= trayer_pid= service_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null
  [[ -n $trayer_pid ]] && kill "$trayer_pid" 2>/dev/null
  stop_all
}
trap cleanup EXIT

start_xvfb || exit 1
use_private_session

node "$repo/chat-service/src/main.js" --host 127.0.0.1 --port "$service_port" --seed-demo >"$WORK/service.log" 2>&1 &
service_pid=$!
wait_until "the chat service" grep -q 'listening on' "$WORK/service.log" || fail "chat service did not start: $(cat "$WORK/service.log")"

start_trayer

port=$(free_port)
QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port" "$exe" >"$WORK/app.out" 2>"$WORK/app.err" &
app_pid=$!
wait_for "a window titled Vokara" find_window
# The page has drawn a frame since it was last shown.
page_painted() {
  timeout "$WAIT_LIMIT" node --experimental-websocket --no-warnings "$host_tests/cdp.js" "$port" \
    'new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))' >/dev/null
}

message="desktop e2e $RANDOM$RANDOM"
node --experimental-websocket --no-warnings "$here/desktop_flow.js" "$port" "http://127.0.0.1:$service_port" chat "$message" || fail "sign in and chat"
pass "signed in, opened geral, sent and received \"$message\""
import -window root "$WORK/desktop-signed-in.png" && echo "screenshot: $WORK/desktop-signed-in.png"

"$x11_close" "$wid"
expect_map_state IsUnMapped "close to tray"
kill -0 "$app_pid" || fail "the host ended on close"
pass "closed to the tray"

tray_center
xdotool mousemove "$cx" "$cy" click 1
expect_map_state IsViewable "restore from the tray"
node --experimental-websocket --no-warnings "$here/desktop_flow.js" "$port" "http://127.0.0.1:$service_port" still-there "$message" || fail "page state after restore"
pass "restored from the tray with the page as it was"
page_painted || fail "the restored page draws no frame"
import -window root "$WORK/desktop-restored.png" && echo "screenshot: $WORK/desktop-restored.png"

# "Sair" from the tray menu: right button, then the second item.
click_tray_menu_item 2
wait_until "the host to exit after Sair" host_gone || fail "Sair did not end the host"
wait "$app_pid"; status=$?; app_pid=
[[ $status -eq 0 ]] || fail "exit code $status after Sair"
pass "Sair ends the program with 0"
echo "PASS desktop_e2e"
