#!/usr/bin/env bash
# Checks the layout of every C and C++ file against .clang-format; builds everything with warnings
# as errors and runs every test: unit, conformance and the end-to-end tests of the real shell
# under Xvfb; runs clang-tidy (.clang-tidy) over the translation units of src/ and lib/; then the
# portable suites again under AddressSanitizer and UndefinedBehaviorSanitizer, the tests that run
# code on several threads under ThreadSanitizer, and each fuzzer for a few seconds on its seed
# corpus. Any format difference or tidy finding fails the run like a failing test.
#
# QORVA_JOBS sets the build and test parallelism (default: the number of processors).
# Arguments name the steps to run (format ci tidy asan tsan fuzz); without any, all of them run.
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

# Every tracked C and C++ source; the tree holds no generated or third-party sources.
format_check() {
  local started=$SECONDS
  git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 -n 50 -P "$jobs" clang-format-19 --dry-run -Werror
  echo "test.sh: format took $((SECONDS - started)) s" >&2
}

# Uses the compile commands of the ci build, so it runs after that build (which also generates
# the sources the settings library includes). Headers of src/ and lib/ are checked through the
# translation units that include them (HeaderFilterRegex in .clang-tidy).
tidy() {
  local started=$SECONDS
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j "$jobs" >/dev/null  # nothing to do right after the ci step
  run-clang-tidy-19 -p build/ci -j "$jobs" -quiet "$PWD/(src|lib)/" >build/ci/clang-tidy.log 2>&1 || {
    grep -E '(error|warning):' build/ci/clang-tidy.log | sort -u >&2
    echo "test.sh: clang-tidy reported findings (full output: build/ci/clang-tidy.log)" >&2
    return 1
  }
  echo "test.sh: tidy took $((SECONDS - started)) s" >&2
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format ci tidy asan tsan fuzz)
for s in "${steps[@]}"; do
  case $s in
    format) format_check ;;
    tidy) tidy ;;
    ci | asan | tsan | fuzz) step "$s" ;;
    *) echo "test.sh: unknown step $s" >&2; exit 2 ;;
  esac
done
echo "test.sh: ${steps[*]}: all passed in $SECONDS s" >&2
