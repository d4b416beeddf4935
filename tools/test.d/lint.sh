#!/usr/bin/env bash
# The linters of tools/lint.sh; $1 is the native build folder, whose compile commands clang-tidy reads.
set -euo pipefail
exec bash "$(dirname "$0")/../lint.sh" "${1:-build/dev}"
