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

window_id() {
  local id
  for _ in $(seq 150); do
    id=$(xdotool search --name '^Vokara$' 2>/dev/null | head -1)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

map_state() { xwininfo -id "$wid" 2>/dev/null | sed -n 's/^ *Map State: //p'; }

# Waits up to 10 s for the main window's map state to become $1.
expect_map_state() {
  for _ in $(seq 100); do [[ $(map_state) == "$1" ]] && return 0; sleep 0.1; done
  fail "$2: window is $(map_state), expected $1"
}

# The tray icon's geometry in the panel, "W H X Y" (absolute), once the panel has laid
# it out (on screen and the same on two reads in a row).
tray_geometry() {
  local line now last=
  for _ in $(seq 100); do
    line=$(xwininfo -tree -id "$panel" | grep '"vokara-client"' | head -1)
    # e.g.   0x400029 "vokara-client": ("vokara-client" "vokara-client")  22x30+0+0  +1257+1
    now=$(sed -nE 's/.* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+([0-9]+)\+([0-9]+)$/\1 \2 \3 \4/p' <<<"$line")
    if [[ -n $now && $now == "$last" ]]; then echo "$now"; return 0; fi
    last=$now
    sleep 0.2
  done
  return 1
}

tray_center() { tray=$(tray_geometry) || fail "tray icon gone"; read -r w h x y <<<"$tray"; echo "$((x + w / 2)) $((y + h / 2))"; }

shoot_tray() { tray=$(tray_geometry) || fail "tray icon gone"; read -r w h x y <<<"$tray"; import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"; }

# Number of pixels of exactly colour $2 (e.g. 18B94D) in image $1.
colour_count() {
  convert "$1" -format %c histogram:info:- | awk -v c="#$2" 'toupper($3) == c { n += $1 } END { print n + 0 }'
}

# Shoots the tray into $1 until `$2` (a test on the picture, e.g. green_at_least 50)
# holds, for up to 10 s; the picture follows a page call with a short delay.
shoot_tray_until() {
  for _ in $(seq 40); do
    shoot_tray "$1"
    "${@:2}" "$1" && return 0
    sleep 0.25
  done
  return 1
}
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

expect_invoke() {
  local got
  got=$(invoke "$1" "$2") || fail "$1: page call failed"
  [[ $got == "$3" ]] || fail "$1 $2 answered $got, expected $3"
}

wait_exit() {
  for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "$1: the host did not exit"
  wait "$app_pid"; local status=$?
  app_pid=
  [[ $status -eq 0 ]] || fail "$1: exit code $status, expected 0"
}

# Opens the tray menu with the right button and clicks its item number $1 (1 = first).
click_tray_menu_item() {
  read -r cx cy <<<"$(tray_center)"
  xdotool mousemove "$cx" "$cy" click 3
  local menu= geometry
  for _ in $(seq 50); do
    for w in $(xdotool search --onlyvisible --class vokara-client 2>/dev/null); do
      geometry=$(xwininfo -id "$w")
      [[ $w == "$wid" ]] && continue
      grep -q 'Height: 30$' <<<"$geometry" && grep -q 'Width: 22$' <<<"$geometry" && continue
      menu=$w; break
    done
    [[ -n $menu ]] && break
    sleep 0.1
  done
  [[ -n $menu ]] || fail "the tray menu did not open"
  local mx my mw mh
  mx=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$geometry"); my=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$geometry")
  mw=$(sed -n 's/.*Width: *//p' <<<"$geometry"); mh=$(sed -n 's/.*Height: *//p' <<<"$geometry")
  # Two items of equal height: the centre of item $1.
  xdotool mousemove $((mx + mw / 2)) $((my + mh * (2 * $1 - 1) / 4)) click 1
}

echo "== without a notification area"
launch no-tray
wid=$(window_id) || fail "no window titled Vokara"
"$x11_close" "$wid"
sleep 1
[[ $(map_state) == IsViewable ]] || fail "without a tray, closing hid the window beyond reach"
kill -0 "$app_pid" || fail "without a tray, the first close ended the host"
"$x11_close" "$wid"
wait_exit "second close without a tray"
pass "without a tray, closing minimises instead of hiding, and closing again quits"

trayer --edge top --align right --widthtype pixel --width 200 --height 32 --SetDockType true \
  --transparent false >"$WORK/trayer.log" 2>&1 &
trayer_pid=$!
for _ in $(seq 100); do panel=$(xdotool search --name '^panel$' 2>/dev/null | head -1); [[ -n $panel ]] && break; sleep 0.1; done
[[ -n ${panel:-} ]] || fail "trayer did not start"

echo "== first start"
launch first
wid=$(window_id) || fail "no window titled Vokara"
tray=$(tray_geometry) || fail "no tray icon in the notification area"
pass "the tray icon is in the notification area ($tray)"
node --experimental-websocket --no-warnings "$host_tests/cdp.js" "$port" \
  'new Promise((r) => { const t = setInterval(() => { if (window.__VOKARA_IPC__) { clearInterval(t); r(true); } }, 50); })' \
  >/dev/null || fail "page did not load"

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
sleep 0.5; shoot_tray "$WORK/tray-after-refused.png"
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

read -r cx cy <<<"$(tray_center)"
xdotool mousemove "$cx" "$cy" && sleep 0.2 && xdotool mousedown 1
sleep 1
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
for _ in $(seq 50); do grep -q listening "$WORK/service.out" && break; sleep 0.1; done
grep -q listening "$WORK/service.out" || fail "stand-in service: $(cat "$WORK/service.out")"
launch second
wid=$(window_id) || fail "no window after restart"
tray=$(tray_geometry) || fail "no tray icon after restart"
node --experimental-websocket --no-warnings "$host_tests/cdp.js" "$port" \
  'new Promise((r) => { const t = setInterval(() => { if (window.__VOKARA_IPC__) { clearInterval(t); r(true); } }, 50); })' \
  >/dev/null || fail "page did not load after restart"
for _ in $(seq 100); do [[ -s $WORK/refresh-seen ]] && break; sleep 0.1; done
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
