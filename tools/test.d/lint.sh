#!/usr/bin/env bash
# The linters of tools/lint.sh; $1 (the native build folder) is not needed here.
set -euo pipefail
exec bash "$(dirname "$0")/../lint.sh"
