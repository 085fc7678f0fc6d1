# Sourced by host integration tests: start_xvfb starts Xvfb on a free display and
# exports DISPLAY; free_port prints a free loopback TCP port; stop_all ends what they
# started. Set WORK to a scratch folder first.
XVFB_PID=
start_xvfb() {
  local fifo="$WORK/displayfd"
  rm -f "$fifo" && mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local n
  read -r -t 20 n <"$fifo" || { echo "Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; return 1; }
  export DISPLAY=":$n"
}
free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();})'
}
stop_all() {
  [[ -n ${XVFB_PID:-} ]] && kill "$XVFB_PID" 2>/dev/null
  return 0
}
