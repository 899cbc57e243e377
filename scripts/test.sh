#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: unit, conformance and the
# end-to-end tests of the real shell under Xvfb; then the portable suites again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests that run code on several threads
# under ThreadSanitizer, and each fuzzer for a few seconds on its seed corpus.
#
# QORVA_JOBS sets the build and test parallelism (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=${QORVA_JOBS:-$(nproc)}

step() {
  local preset=$1
  local started=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
  echo "test.sh: $preset took $((SECONDS - started)) s" >&2
}

step ci
step asan
step tsan
step fuzz
echo "test.sh: all passed in $SECONDS s" >&2
