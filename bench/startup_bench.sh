#!/usr/bin/env bash
# Start-up to first content of the built application against a blank WebKitGTK page, under Xvfb
# with its own session bus (see startup_bench.mjs). Usage: bench/startup_bench.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export ORVANTA_BUILD_DIR=$(cd "${1:-$here/build/release}" && pwd)
source "$here/tools/node-env.sh"
cd "$here/e2e"
[ -d node_modules ] || npm ci --silent
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  bash -c 'openbox >/dev/null 2>&1 & exec node "$0"' "$here/bench/startup_bench.mjs"
