#!/usr/bin/env bash
# The concurrency tests (cancellation, command flow, registry) once more under ThreadSanitizer,
# with the suites that drive the modules' work on the data-parallel pool: the duplicate scan
# and its hashing phase, the low-quality scan, face clustering and the photo batch.
# Classification handles its images one after another; its only threads are ONNX Runtime's
# own, which are not built for the sanitizer (it would report their allocations as races).
# The system's oneTBB is not built for it either: under the sanitizer the data-parallel pool
# has one thread (tests/tasks/pool_under_tsan_test.cpp), so these suites check the jobs'
# threads, events and stops around that work. tsan.supp names the other such libraries.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target orvanta_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tools/test.d/tsan.supp" \
  ./build/tsan/orvanta_tests --gtest_filter='Cancel*:Flow*:Registry*:Runtime*:Log*:AtomicWrite*:GeocoderStress*:PersonEdits*:FindDuplicates*:FingerprintChunks*:FingerprintSizeGroup*:FullFingerprint*:LowQualityScan*:LowQualityCommand*:Clustering*:ProcessImageBatch*'
