# Sourced by host integration tests: start_xvfb starts Xvfb on a free display and
# exports DISPLAY; free_port prints a free loopback TCP port; stop_all ends what they
# started. Set WORK to a scratch folder first.
XVFB_PID=
start_xvfb() {
  local fifo="$WORK/displayfd"
  rm -f "$fifo" && mkfifo "$fifo"
  # Only the abstract socket: a display number is then free or taken as a whole. With the
  # socket file too, Xvfb takes a number whose file alone it could bind while a server
  # still ending holds the abstract one, and clients reach that ending server.
  # No reset when the last client leaves: a client connecting while the server resets (the
  # tests poll with xdotool while the program starts) is refused.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -nolisten unix -noreset 3>"$fifo" >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local n
  read -r -t 20 n <"$fifo" || { echo "Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; return 1; }
  export DISPLAY=":$n"
}
free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();})'
}
stop_all() {
  # Waits for the server to be gone, so the next test's server cannot meet it.
  [[ -n ${XVFB_PID:-} ]] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  return 0
}
# A private home, runtime and data folder under WORK, with no session bus, for one
# program run; fail/pass print the test's verdict lines; wait_for waits for a condition.
use_private_session() {
  mkdir -p "$WORK/home" "$WORK/runtime" && chmod 700 "$WORK/runtime"
  export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" XDG_DATA_HOME="$WORK/data" QTWEBENGINE_DISABLE_SANDBOX=1
  unset DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME
}
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok - $*"; }

# wait_until DESCRIPTION COMMAND [ARG...]: runs COMMAND until it succeeds; answers 1
# when WAIT_LIMIT seconds run out. The limit only guards against a hang, well inside the
# test's time-out. wait_for does the same and fails the test with DESCRIPTION.
WAIT_LIMIT=${WAIT_LIMIT:-90}
wait_until() {
  local deadline=$((SECONDS + WAIT_LIMIT))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
wait_for() { wait_until "$@" || fail "timed out after ${WAIT_LIMIT} s waiting for $1"; }
# The host of app_pid has ended.
host_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
