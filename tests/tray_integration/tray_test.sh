#!/usr/bin/env bash
# The real executable under Xvfb. Without a notification area, closing the window does
# not hide it beyond reach (it minimises) and closing again quits. With one (trayer): the
# tray icon shows, a left-button release (not a press alone) shows the hidden window,
# closing hides or quits as set_close_behavior last said, "Mostrar" and "Sair" act,
# set_tray_icon_state changes the tray picture, other origins cannot reach the bridge,
# and the refresh token survives a restart in a private file.
# Usage: tray_test.sh VOKARA_CLIENT X11_CLOSE WORK_DIR SERVICE_PORT
set -uo pipefail
exe=$1 x11_close=$2 WORK=$3 service_port=$4
here=$(cd "$(dirname "$0")" && pwd)
host_tests="$here/../host_integration"
rm -rf "$WORK" && mkdir -p "$WORK"
source "$host_tests/xvfb_env.sh"

app_pid= trayer_pid= service_pid=
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  [[ -n $trayer_pid ]] && kill "$trayer_pid" 2>/dev/null
  stop_all
}
trap cleanup EXIT

start_xvfb || exit 1
# No session bus: the token goes to the private file, and no keyring is touched.
use_private_session


launch() {
  port=$(free_port)
  QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port" "$exe" >"$WORK/app-$1.out" 2>"$WORK/app-$1.err" &
  app_pid=$!
}

source "$host_tests/tray_env.sh"

page_loaded() { invoke 'plugin:window|title' '{}' >/dev/null 2>&1; }
# Waits for the window and the page of a just launched host; $1 names the start.
await_start() {
  wait_for "a window titled Vokara ($1)" find_window
  wait_for "the page with the host bridge ($1)" page_loaded
}

shoot_tray() { local w h x y; find_tray; read -r w h x y <<<"$tray"; import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"; }

# Number of pixels of exactly colour $2 (e.g. 18B94D) in image $1.
colour_count() {
  convert "$1" -format %c histogram:info:- | awk -v c="#$2" 'toupper($3) == c { n += $1 } END { print n + 0 }'
}

# Shoots the tray into $1 until `$2` (a test on the picture, e.g. voice_picture) holds;
# the picture follows a page call once the host has repainted the icon.
shot_shows() { shoot_tray "$1" && "${@:2}" "$1"; }
shoot_tray_until() { wait_until "the tray picture $2" shot_shows "$@"; }
voice_picture() { [[ $(colour_count "$1" 18B94D) -ge 50 && $(colour_count "$1" D73838) -eq 0 ]]; }
muted_picture() {
  [[ $(colour_count "$1" D73838) -ge 30 && $(colour_count "$1" FFFFFF) -ge 20 && $(colour_count "$1" 18B94D) -eq 0 ]]
}
same_as_default() { [[ $(compare -metric AE "$WORK/tray-default.png" "$1" null: 2>&1) == 0 ]]; }

# Page call: prints {"ok":true,"value":...} or {"ok":false,"error":...}.
invoke() {
  node --experimental-websocket --no-warnings "$host_tests/cdp.js" "$port" \
    "window.__VOKARA_IPC__.invoke('$1', $2).then((value) => ({ ok: true, value: value ?? null }), (error) => ({ ok: false, error }))"
}

invoke_answers() { [[ $(invoke "$1" "$2") == "$3" ]]; }

expect_invoke() {
  local got
  got=$(invoke "$1" "$2") || fail "$1: page call failed"
  [[ $got == "$3" ]] || fail "$1 $2 answered $got, expected $3"
}

wait_exit() {
  wait_until "$1" host_gone || fail "$1: the host did not exit"
  wait "$app_pid"; local status=$?
  app_pid=
  [[ $status -eq 0 ]] || fail "$1: exit code $status, expected 0"
}

echo "== without a notification area"
launch no-tray
await_start "without a tray"
expect_invoke 'plugin:window|is_minimized' '{}' '{"ok":true,"value":false}'
"$x11_close" "$wid"
# The host has handled the close once the window says it is minimised or hidden.
close_handled() {
  invoke_answers 'plugin:window|is_minimized' '{}' '{"ok":true,"value":true}' ||
    invoke_answers 'plugin:window|is_visible' '{}' '{"ok":true,"value":false}'
}
wait_for "the host to handle the close" close_handled
[[ $(map_state) == IsViewable ]] || fail "without a tray, closing hid the window beyond reach"
kill -0 "$app_pid" || fail "without a tray, the first close ended the host"
"$x11_close" "$wid"
wait_exit "second close without a tray"
pass "without a tray, closing minimises instead of hiding, and closing again quits"

start_trayer

echo "== first start"
launch first
await_start "first start"
find_tray
pass "the tray icon is in the notification area ($tray)"

shoot_tray "$WORK/tray-default.png"
[[ $(colour_count "$WORK/tray-default.png" 18B94D) -eq 0 ]] || fail "default picture already shows the voice green"

expect_invoke set_tray_icon_state '{ mode: "voice" }' '{"ok":true,"value":null}'
shoot_tray_until "$WORK/tray-voice.png" voice_picture ||
  fail "voice picture: $(colour_count "$WORK/tray-voice.png" 18B94D) pixels of #18B94D, $(colour_count "$WORK/tray-voice.png" D73838) red"
pass "voice: $(colour_count "$WORK/tray-voice.png" 18B94D) green pixels"

expect_invoke set_tray_icon_state '{ mode: "muted" }' '{"ok":true,"value":null}'
shoot_tray_until "$WORK/tray-muted.png" muted_picture ||
  fail "muted picture: $(colour_count "$WORK/tray-muted.png" D73838) red, $(colour_count "$WORK/tray-muted.png" FFFFFF) white pixels"
pass "muted: $(colour_count "$WORK/tray-muted.png" D73838) red, $(colour_count "$WORK/tray-muted.png" FFFFFF) white pixels"

expect_invoke set_tray_icon_state '{ mode: 1 }' \
  '{"ok":false,"error":"invalid args `mode` for command `set_tray_icon_state`: invalid type: integer `1`, expected a string"}'
# A later call answered means the host has also repainted whatever the refused one set.
expect_invoke 'plugin:window|title' '{}' '{"ok":true,"value":"Vokara"}'
shoot_tray "$WORK/tray-after-refused.png"
muted_picture "$WORK/tray-after-refused.png" || fail "a refused call changed the tray picture"
expect_invoke set_tray_icon_state '{ mode: "Voice" }' '{"ok":true,"value":null}'
shoot_tray_until "$WORK/tray-default-again.png" same_as_default ||
  fail "default picture differs from the first one by $(compare -metric AE "$WORK/tray-default.png" "$WORK/tray-default-again.png" null: 2>&1) pixels"
pass "default again is the application icon"

# Closing with the default behaviour hides the window; the process stays.
"$x11_close" "$wid"
expect_map_state IsUnMapped "close with the default behaviour"
kill -0 "$app_pid" || fail "the host ended on close"
pass "close hides to the tray"

# The host stamps the icon's user time when it reads a press; a page call answered after
# that means the press has also reached the icon's handler.
icon_window=$(xwininfo -tree -id "$panel" | grep '"vokara-client"' | head -1 | awk '{ print $1 }')
user_time() { xprop -id "$icon_window" _NET_WM_USER_TIME 2>/dev/null; }
user_time_changed() { [[ $(user_time) != "$1" ]]; }
before=$(user_time)
tray_center
xdotool mousemove --sync "$cx" "$cy" mousedown 1
wait_for "the host to read the left press" user_time_changed "$before"
expect_invoke 'plugin:window|title' '{}' '{"ok":true,"value":"Vokara"}'
[[ $(map_state) == IsUnMapped ]] || fail "a left press alone showed the window"
xdotool mouseup 1
expect_map_state IsViewable "left release on the tray icon"
pass "left press does nothing, release shows the window"

"$x11_close" "$wid"; expect_map_state IsUnMapped "second close"
click_tray_menu_item 1
expect_map_state IsViewable "Mostrar"
pass "Mostrar shows the window"

# The refresh token goes to a private file.
expect_invoke get_refresh_token '{}' '{"ok":true,"value":{"token":null}}'
token="itest-$RANDOM-$RANDOM.token"
expect_invoke set_refresh_token "{ token: '$token' }" '{"ok":true,"value":null}'
file="$XDG_DATA_HOME/vokara-client/refresh-token"
[[ -f $file ]] || fail "no token file at $file"
[[ $(stat -c %a "$file") == 600 ]] || fail "token file mode $(stat -c %a "$file")"
[[ $(stat -c %a "$(dirname "$file")") == 700 ]] || fail "token folder mode $(stat -c %a "$(dirname "$file")")"
grep -rqF "$token" "$WORK"/app-*.out "$WORK"/app-*.err && fail "the token was printed"
pass "token stored in a 0600 file in a 0700 folder"

# Built-in shell commands: those this shell has answer, other granted ones are not found.
expect_invoke 'plugin:window|title' '{}' '{"ok":true,"value":"Vokara"}'
expect_invoke 'plugin:app|name' '{}' '{"ok":true,"value":"vokara-client"}'
expect_invoke 'plugin:app|version' '{}' '{"ok":true,"value":"0.1.0"}'
expect_invoke 'plugin:app|bundle_type' '{}' '{"ok":false,"error":"Command bundle_type not found"}'
expect_invoke 'plugin:window|close' '{}' '{"ok":false,"error":"Command plugin:window|close not allowed by ACL"}'
pass "built-in commands answer or are not found"

# Other origins: the page cannot be navigated away, and a frame of another origin never
# loads, so no page but the app's own reaches the bridge.
node --experimental-websocket --no-warnings "$here/other_origin.js" "$port" || fail "other-origin checks"
pass "other origins are kept away from the bridge"

# "quit" then back to "tray_minimize": the last one holds.
expect_invoke set_close_behavior '{ mode: "quit" }' '{"ok":true,"value":null}'
expect_invoke set_close_behavior '{ mode: "tray_minimize" }' '{"ok":true,"value":null}'
"$x11_close" "$wid"; expect_map_state IsUnMapped "close after tray_minimize"
kill -0 "$app_pid" || fail "the host ended although tray_minimize came last"
click_tray_menu_item 1; expect_map_state IsViewable "Mostrar after hiding"

expect_invoke set_close_behavior '{ mode: "quit" }' '{"ok":true,"value":null}'
"$x11_close" "$wid"
wait_exit "close with quit"
pass "close with quit ends the program with 0"

echo "== restart"
[[ -f $file && $(cat "$file") == "$token" && $(stat -c %a "$file") == 600 ]] || fail "the token file did not outlive the program"
# The web client sends the stored token to the chat service at start; a stand-in that
# holds that call open shows what the page read back, and keeps the page from
# forgetting the token before the test looks.
: >"$WORK/refresh-seen"
node "$here/held_refresh_service.js" "$service_port" "$WORK/refresh-seen" >"$WORK/service.out" 2>&1 &
service_pid=$!
wait_until "the stand-in service" grep -q listening "$WORK/service.out" || fail "stand-in service: $(cat "$WORK/service.out")"
launch second
await_start "restart"
find_tray
wait_for "the page's call to /auth/refresh" test -s "$WORK/refresh-seen"
[[ $(cat "$WORK/refresh-seen") == "$token" ]] || fail "the page sent '$(cat "$WORK/refresh-seen")' to /auth/refresh, expected the stored token"
expect_invoke get_refresh_token '{}' "{\"ok\":true,\"value\":{\"token\":\"$token\"}}"
kill "$service_pid"; service_pid=
pass "the token survives a restart"
expect_invoke clear_refresh_token '{}' '{"ok":true,"value":null}'
[[ -e $file ]] && fail "the token file is still there after clear_refresh_token"
expect_invoke set_refresh_token "{ token: '$token' }" '{"ok":true,"value":null}'

# "Sair" quits with 0 while closing would only hide.
"$x11_close" "$wid"; expect_map_state IsUnMapped "close before Sair"
click_tray_menu_item 2
wait_exit "Sair"
pass "Sair ends the program with 0"
echo "PASS tray_integration.tray"
