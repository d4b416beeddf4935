#!/usr/bin/env bash
# Lints the tree; `make lint` and `make test` run it. One function per language below, each
# run in turn; the script fails when any of them finds something, after all have run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# JavaScript and Vue of web/ and e2e/ against eslint.config.js. ESLint is a development
# package of the front end (tools/setup installs it into web/node_modules).
lint_js() {
  echo "lint: JavaScript (ESLint)"
  source tools/node-env.sh || return 1
  if [ ! -x web/node_modules/.bin/eslint ]; then
    echo "lint: web/node_modules/.bin/eslint is missing (run tools/setup)" >&2
    return 1
  fi
  web/node_modules/.bin/eslint --max-warnings 0 eslint.config.js web e2e
}

status=0
for step in lint_js; do
  "$step" || status=1
done
exit $status
