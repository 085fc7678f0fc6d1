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
for _ in $(seq 50); do
  curl -fs "http://127.0.0.1:$PORT/health" >/dev/null 2>&1 && break
  sleep 0.1
done
./build/release/vokara-client
