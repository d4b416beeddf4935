#!/usr/bin/env bash
# Builds the front end, checks the shape of the build and runs its test suites.
# $1 (the native build folder) is not needed here.
set -euo pipefail
web=$(cd "$(dirname "$0")/../../web" && pwd)
cd "$web"
source ../tools/node-env.sh
bash ../tools/setup.d/web.sh
npm run build --silent
node scripts/check-dist.mjs
npx vitest run
