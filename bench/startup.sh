#!/usr/bin/env bash
# Start-up benchmark: time from process start to the first contentful paint of the
# sign-in page, and the whole process tree's PSS once the page has loaded, for our
# executable and for Debian's chromium in --app mode loading the same web build over
# loopback. Runs under its own Xvfb with fresh profiles; prints medians of RUNS runs.
# Usage: bench/startup.sh [BUILD_DIR (default build/release)] [RUNS (default 5)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-5}
exe=$build/vokara-client
web=$build/web-dist
cdp=$root/tests/host_integration/cdp.js
[[ -x $exe && -f $web/index.html ]] || { echo "build first: scripts/build.sh (missing $exe or $web)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/vokara-bench.XXXXXX)
source "$root/tests/host_integration/xvfb_env.sh"
server_pid=
tree_pid=
cleanup() {
  [[ -n $tree_pid ]] && kill -- -"$tree_pid" 2>/dev/null
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  stop_all
  rm -rf "$WORK"
}
trap cleanup EXIT
start_xvfb
export QTWEBENGINE_DISABLE_SANDBOX=1

# The same build output, served over loopback for chromium.
web_port=$(free_port)
node -e '
  const http = require("http"), fs = require("fs"), path = require("path");
  const [root, port] = process.argv.slice(1);
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".mp3": "audio/mpeg" };
  http.createServer((req, res) => {
    const file = path.join(root, path.normalize(decodeURIComponent(req.url.split("?")[0])).replace(/^(\.\.[\/\\])+/, ""));
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
      res.end(data);
    });
  }).listen(Number(port), "127.0.0.1");
' "$web" "$web_port" &
server_pid=$!

now_ms() { date +%s%3N; }

# Sum of Pss over a process and all of its descendants, in KiB.
tree_pss() {
  local pids=("$1") i=0 child
  while ((i < ${#pids[@]})); do
    for child in $(cat /proc/"${pids[i]}"/task/*/children 2>/dev/null); do pids+=("$child"); done
    i=$((i + 1))
  done
  local total=0 kb
  for p in "${pids[@]}"; do
    kb=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# Epoch ms of the first contentful paint, once the sign-in form is mounted.
first_paint() {
  node --experimental-websocket --no-warnings -e '
    const { connectPage } = require(process.argv[1]);
    (async () => {
      const page = await connectPage({ port: Number(process.argv[2]), urlPrefix: process.argv[3], timeoutMs: 60000 });
      const at = await page.waitFor(`(() => {
        const fcp = performance.getEntriesByName("first-contentful-paint")[0];
        const app = document.querySelector("#app");
        return fcp && app && app.querySelector("input") ? performance.timeOrigin + fcp.startTime : 0;
      })()`, 60000);
      page.close();
      console.log(Math.round(at));
    })().catch((e) => { console.error(e.message); process.exit(1); });
  ' "$cdp" "$1" "$2"
}

# One run: $1 = label; the rest is the command. Prints "ms kib".
measure() {
  local kind=$1; shift
  local port prefix profile start paint
  port=$(free_port)
  profile=$(mktemp -d "$WORK/profile.XXXX")
  if [[ $kind == vokara ]]; then
    prefix=vokara://localhost/
    start=$(now_ms)
    HOME=$profile QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$port setsid "$exe" >/dev/null 2>&1 &
  else
    prefix=http://127.0.0.1:$web_port/
    start=$(now_ms)
    setsid /usr/bin/chromium --no-sandbox --disable-gpu --disable-quic --no-first-run \
      --disable-background-networking --disable-component-update --disable-sync \
      --user-data-dir="$profile" --remote-debugging-port="$port" --window-size=800,600 \
      --app="http://127.0.0.1:$web_port/index.html" >/dev/null 2>&1 &
  fi
  tree_pid=$!
  paint=$(first_paint "$port" "$prefix")
  sleep 3 # let the page settle before reading memory
  local pss
  pss=$(tree_pss "$tree_pid")
  kill -- -"$tree_pid" 2>/dev/null || true
  wait "$tree_pid" 2>/dev/null || true
  tree_pid=
  echo "$((paint - start)) $pss"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }

printf '%-28s %18s %18s\n' "program ($runs runs, median)" "first paint (ms)" "tree PSS (MiB)"
for kind in vokara chromium; do
  : >"$WORK/$kind.txt"
  for _ in $(seq "$runs"); do measure "$kind" >>"$WORK/$kind.txt"; done
  ms=$(cut -d' ' -f1 "$WORK/$kind.txt" | median)
  kib=$(cut -d' ' -f2 "$WORK/$kind.txt" | median)
  label=$([[ $kind == vokara ]] && echo "vokara-client (Qt 6.4)" || echo "chromium --app")
  printf '%-28s %18s %18s\n' "$label" "$ms" "$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
  echo "   runs: $(tr '\n' ';' <"$WORK/$kind.txt")"
done
