#!/usr/bin/env bash
# Builds the program (web client, asset table, host; no tests), starts the local chat
# service on loopback, prints its demo accounts and opens the desktop client.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
PORT=${VOKARA_SERVICE_PORT:-8787}
export VITE_API_BASE=http://127.0.0.1:$PORT
scripts/build.sh release -DVOKARA_BUILD_TESTS=OFF -DVOKARA_API_BASE="$VITE_API_BASE"
log=build/release/chat-service.log
# Emptied first, so that the wait below never reads an earlier run's lines.
: >"$log"
node chat-service/src/main.js --port "$PORT" --seed-demo >"$log" 2>&1 &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
# Wait until the service has its demo data and listens, however long a busy machine
# takes, unless it died.
until grep -qs '^chat service listening on' "$log"; do
  kill -0 "$service" 2>/dev/null || { echo "run: the chat service did not start:" >&2; cat "$log" >&2; exit 1; }
  sleep 0.1
done
# Chromium's sandbox refuses to start as root; a plain user keeps it.
if [[ $(id -u) -eq 0 ]]; then
  echo "run: running as root, so the web engine's sandbox is turned off"
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
# The client's own output (mostly the web engine's) goes to a log, so that the accounts
# stay the last lines on the terminal while the window is open.
client_log=build/release/vokara-client.log
echo "run: the chat service listens on $VITE_API_BASE; its log is $log"
echo "run: the desktop client's output goes to $client_log"
awk '/^demo accounts:/ { shown = 1 } shown && !/^(demo accounts:|  )/ { exit } shown' "$log"
status=0
./build/release/vokara-client >"$client_log" 2>&1 || status=$?
if ((status != 0)); then
  echo "run: the desktop client ended with exit code $status; the end of $client_log:" >&2
  tail -n 20 "$client_log" >&2
  exit "$status"
fi
