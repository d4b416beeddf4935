#!/usr/bin/env bash
# The concurrency tests (cancellation, command flow, registry) once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target orvanta_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ./build/tsan/orvanta_tests --gtest_filter='Cancel*:Flow*:Registry*:Runtime*:Log*:AtomicWrite*:GeocoderStress*:PersonEdits*'
