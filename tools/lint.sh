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

# C++ of src/, tests/ and bench/: the layout of .clang-format (checked, not applied: `make
# format` applies it) and the checks of .clang-tidy over src/, which need the compile commands
# of a configured build (the first argument, else build/dev).
lint_cpp() {
  echo "lint: C++ (clang-format, clang-tidy)"
  local build=${1:-build/dev} ok=0
  mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')
  clang-format-14 --dry-run --Werror "${files[@]}" || ok=1
  if [ ! -f "$build/compile_commands.json" ]; then
    echo "lint: $build/compile_commands.json is missing (configure a build first)" >&2
    return 1
  fi
  # g++-only warning flags of the build mean nothing to clang.
  run-clang-tidy-14 -quiet -p "$build" -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option "$root/src/" >"$build/clang-tidy.log" 2>&1 || {
    grep -E "(warning|error):" "$build/clang-tidy.log" >&2
    ok=1
  }
  return $ok
}

status=0
for step in lint_js lint_cpp; do
  "$step" "$@" || status=1
done
exit $status
