#!/usr/bin/env bash
# Builds everything and runs every test suite; exits non-zero when any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
export QTWEBENGINE_DISABLE_SANDBOX=1
status=0
step() { echo; echo "==> $*"; "$@" || status=1; }

step scripts/build.sh test -DVOKARA_API_BASE=http://127.0.0.1:18787 -DVOKARA_STUN_URL=stun:127.0.0.1:19302
step ctest --test-dir build/test --output-on-failure -j"$(nproc)"
# The fuzz targets build with clang in a tree of their own; each runs briefly from its seeds.
step scripts/build.sh fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVOKARA_FUZZ=ON \
  -DVOKARA_BUILD_HOST=OFF -DVOKARA_BUILD_TESTS=OFF -DVOKARA_EMBED_WEB=OFF
step ctest --test-dir build/fuzz --output-on-failure --no-tests=error -j"$(nproc)"
step npm test --workspace web
step npm test --workspace chat-service
step npm test --workspace e2e
exit $status
