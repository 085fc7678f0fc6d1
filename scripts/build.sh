#!/usr/bin/env bash
# Builds the web client, the embedded asset table and the host into build/$1 (default: release).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/${1:-release}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
