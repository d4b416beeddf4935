#!/usr/bin/env bash
# Installs the front end's packages from the lock file when they are missing or
# older than package-lock.json. Quick when nothing changed.
set -euo pipefail
web=$(cd "$(dirname "$0")/../../web" && pwd)
cd "$web"

# Some nodejs builds bring npm along (and conflict with Debian's npm package);
# Debian's own nodejs does not. Install Debian's npm only when none is there.
if ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "setup: installing npm"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm
fi
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "setup: the front-end build needs Node.js 20.19 or newer (found $(node --version))" >&2
  exit 1
fi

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
