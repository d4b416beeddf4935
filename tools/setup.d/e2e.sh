#!/usr/bin/env bash
# Installs the WebDriver client of the end-to-end tests (quick when it is there already).
set -euo pipefail
cd "$(dirname "$0")/../../e2e"
source ../tools/node-env.sh
if [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ]; then exit 0; fi
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
