#!/usr/bin/env bash
# End-to-end tests: the real window under Xvfb and its own session bus, driven through
# WebKitGTK's WebDriver. Screenshots and the application's log go to <build>/e2e-output/.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build/dev}" && pwd)
if [ ! -x "$build/orvanta" ]; then
  echo "e2e: no application in $build, skipped"
  exit 0
fi
rm -rf "$build/e2e-output"
mkdir -p "$build/e2e-output"
cd "$here/e2e"
export ORVANTA_BUILD_DIR="$build"
# The sanitizers' leak report would turn the app's exit into a failure of the second launch.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
exec timeout 300 xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- bash -c 'openbox >/dev/null 2>&1 & exec node --test --test-concurrency=1 tests/'
