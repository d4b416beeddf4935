#!/usr/bin/env bash
# Builds the front end and runs its test suites. $1 (the build folder) is unused.
set -euo pipefail
web=$(cd "$(dirname "$0")/../../web" && pwd)
cd "$web"
bash ../tools/setup.d/web.sh
npm run build --silent
npx vitest run
