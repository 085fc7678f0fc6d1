#!/usr/bin/env bash
# Makes the README's picture from the real executable: the release build under its own Xvfb
# against the local chat service with its demo data, signed in as the demo user with the
# demo server's "geral" channel open. Run it again after changing the look.
# Usage: tools/screenshot.sh [OUTPUT (default docs/screenshot.png)]
# The service listens on VOKARA_SERVICE_PORT (default 8787), the address run.sh builds for.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/screenshot.png}")
cd "$root"
scripts/setup.sh
PORT=${VOKARA_SERVICE_PORT:-8787}
service_url=http://127.0.0.1:$PORT
scripts/build.sh release -DVOKARA_API_BASE="$service_url"

WORK=$(mktemp -d /tmp/vokara-screenshot.XXXXXX)
source tests/host_integration/xvfb_env.sh
service_pid= app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null
  stop_all
  rm -rf "$WORK"
}
trap cleanup EXIT
start_xvfb
use_private_session

node chat-service/src/main.js --port "$PORT" --seed-demo >"$WORK/service.log" 2>&1 &
service_pid=$!
until grep -q 'listening on' "$WORK/service.log"; do
  kill -0 "$service_pid" 2>/dev/null || fail "chat service did not start: $(cat "$WORK/service.log")"
  sleep 0.1
done

port=$(free_port)
QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port" build/release/vokara-client >"$WORK/app.log" 2>&1 &
app_pid=$!
until wid=$(xdotool search --name '^Vokara$' 2>/dev/null | head -1) && [[ -n $wid ]]; do
  kill -0 "$app_pid" 2>/dev/null || fail "the client ended: $(cat "$WORK/app.log")"
  sleep 0.1
done
node --experimental-websocket --no-warnings tests/desktop_e2e/desktop_flow.js "$port" "$service_url" channel ||
  fail "sign in and open the channel"

# Shoot until two pictures in a row are the same: the page has finished painting.
mkdir -p "$(dirname "$out")"
import -window "$wid" "$WORK/a.png"
for _ in $(seq 100); do
  sleep 0.2
  import -window "$wid" "$WORK/b.png"
  [[ $(compare -metric AE "$WORK/a.png" "$WORK/b.png" null: 2>&1) == 0 ]] && break
  mv "$WORK/b.png" "$WORK/a.png"
done
convert "$WORK/b.png" -strip "$out"
echo "screenshot: $out"
