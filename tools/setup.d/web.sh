#!/usr/bin/env bash
# Installs the front end's packages from the lock file when they are missing or
# older than package-lock.json. Quick when nothing changed.
set -euo pipefail
web=$(cd "$(dirname "$0")/../../web" && pwd)
cd "$web"

source "$web/../tools/node-env.sh"

stamp=node_modules/.package-lock.json
if ! { [ -d node_modules ] && [ -f "$stamp" ] && [ ! package-lock.json -nt "$stamp" ]; }; then
  echo "setup: npm ci in web/"
  npm ci --no-audit --no-fund --loglevel=error
  touch "$stamp"
fi

# The executable embeds web/dist, so the native build needs it in place: build
# it when it is missing or older than any of its sources.
if [ ! -f dist/index.html ] || [ -n "$(find src index.html vite.config.js package-lock.json -newer dist/index.html -print -quit)" ]; then
  echo "setup: building web/dist"
  npm run build --silent >/dev/null
fi
