#!/usr/bin/env bash
# Builds everything, starts the local chat service on loopback and opens the desktop client.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
PORT=${VOKARA_SERVICE_PORT:-8787}
export VITE_API_BASE=http://127.0.0.1:$PORT
scripts/build.sh release -DVOKARA_API_BASE="$VITE_API_BASE"
node chat-service/src/main.js --port "$PORT" --seed-demo &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
# Wait until the service answers, however long a busy machine takes, unless it died.
until curl -fs "http://127.0.0.1:$PORT/health" >/dev/null 2>&1; do
  kill -0 "$service" 2>/dev/null || { echo "run: the chat service did not start" >&2; exit 1; }
  sleep 0.1
done
# Chromium's sandbox refuses to start as root; a plain user keeps it.
if [[ $(id -u) -eq 0 ]]; then
  echo "run: running as root, so the web engine's sandbox is turned off"
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
./build/release/vokara-client
