# Sourced after xvfb_env.sh by the tests that drive the main window (wid) and the tray
# icon in a trayer panel (panel).

# Sets wid once a window titled Vokara exists.
find_window() { wid=$(xdotool search --name '^Vokara$' 2>/dev/null | head -1); [[ -n $wid ]]; }
map_state() { xwininfo -id "$wid" 2>/dev/null | sed -n 's/^ *Map State: //p'; }
is_map_state() { [[ $(map_state) == "$1" ]]; }
# Waits for the main window's map state to become $1; $2 names the step.
expect_map_state() { wait_until "$2" is_map_state "$1" || fail "$2: window is $(map_state), expected $1"; }

# Starts trayer as the notification area and sets panel once its window is there.
start_trayer() {
  trayer --edge top --align right --widthtype pixel --width 200 --height 32 --SetDockType true \
    --transparent false >"$WORK/trayer.log" 2>&1 &
  trayer_pid=$!
  wait_for "the trayer panel" find_panel
}
find_panel() { panel=$(xdotool search --name '^panel$' 2>/dev/null | head -1); [[ -n $panel ]]; }

# The tray icon's geometry in the panel, "W H X Y" (absolute), as one read shows it.
tray_read() {
  # e.g.   0x400029 "vokara-client": ("vokara-client" "vokara-client")  22x30+0+0  +1257+1
  xwininfo -tree -id "$panel" | grep '"vokara-client"' | head -1 |
    sed -nE 's/.* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+([0-9]+)\+([0-9]+)$/\1 \2 \3 \4/p'
}
tray_settled() {
  local now
  now=$(tray_read)
  [[ -n $now && $now == "$tray_last" ]] && { tray=$now; return 0; }
  tray_last=$now
  return 1
}
# Sets tray to the icon's geometry once the panel has laid it out (on screen and the same
# on two reads in a row).
find_tray() { tray_last=; wait_for "the tray icon in the notification area" tray_settled; }
# Sets cx and cy to the centre of the tray icon.
tray_center() { local w h x y; find_tray; read -r w h x y <<<"$tray"; cx=$((x + w / 2)) cy=$((y + h / 2)); }

# Sets menu and menu_geometry once a shown window of the host is neither the main window
# nor the tray icon.
menu_shown() {
  local w geometry
  for w in $(xdotool search --onlyvisible --class vokara-client 2>/dev/null); do
    [[ $w == "$wid" ]] && continue
    geometry=$(xwininfo -id "$w") || continue
    grep -q 'Height: 30$' <<<"$geometry" && grep -q 'Width: 22$' <<<"$geometry" && continue
    menu=$w menu_geometry=$geometry
    return 0
  done
  return 1
}
# Opens the tray menu with the right button and clicks its item number $1 (1 = first).
click_tray_menu_item() {
  tray_center
  xdotool mousemove "$cx" "$cy" click 3
  wait_for "the tray menu to open" menu_shown
  local mx my mw mh
  mx=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$menu_geometry"); my=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$menu_geometry")
  mw=$(sed -n 's/.*Width: *//p' <<<"$menu_geometry"); mh=$(sed -n 's/.*Height: *//p' <<<"$menu_geometry")
  # Two items of equal height: the centre of item $1.
  xdotool mousemove $((mx + mw / 2)) $((my + mh * (2 * $1 - 1) / 4)) click 1
}
