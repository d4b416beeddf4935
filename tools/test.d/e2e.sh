#!/usr/bin/env bash
# End-to-end tests: the real window under Xvfb and its own session bus, driven through
# WebKitGTK's WebDriver. Screenshots and the application's log go to <build>/e2e-output/.
# Each test file runs in a fresh session. Under Xvfb the web process has now and then crashed
# (inside the software GL driver's compositor thread, when it still composited through it); a
# file that fails is therefore run once more, and the first run's output is kept in e2e-output/
# and printed.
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
source "$here/tools/node-env.sh"
export ORVANTA_BUILD_DIR="$build"
# The sanitizers' leak report would turn the app's exit into a failure of the second launch.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# Files named smb-*.test.mjs need the SMB server: they run inside tests/smb/with_samba.sh, whose
# session bus carries GVfs, so the window joins that bus instead of a fresh one.
run_file() {
  local window=(bash -c 'openbox >/dev/null 2>&1 & exec node --test --test-concurrency=1 "$0"' "$1")
  case "$(basename "$1")" in
    smb-*) timeout 300 "$here/tests/smb/with_samba.sh" xvfb-run -a -s "-screen 0 1920x1080x24" "${window[@]}" ;;
    *) timeout 300 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "${window[@]}" ;;
  esac
}

status=0
for file in tests/*.test.mjs; do
  name=$(basename "$file" .test.mjs)
  if run_file "$file"; then continue; fi
  first="$build/e2e-output/$name.first-run.log"
  cp "$build/e2e-output/app.log" "$first" 2>/dev/null || true
  echo "e2e: $file failed; running it once more (the first run's app log: $first)"
  if ! run_file "$file"; then
    echo "e2e: $file failed twice"
    status=1
  fi
done
exit $status
