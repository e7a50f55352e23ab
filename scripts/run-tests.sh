#!/usr/bin/env bash
# Runs the whole test suite against a built tree: C++ tests through ctest, then the Node tests.
set -euo pipefail
build_dir="${1:-build-test}"
root="$(cd "$(dirname "$0")/.." && pwd)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 300 || status=1

# Node tests of the extension and the pages (present once they exist).
if [ -f "$root/extension/package.json" ]; then
  # The end-to-end tests start the program and the native host from this build.
  export QUILLET_BUILD_DIR="$(cd "$build_dir" && pwd)"
  (cd "$root/extension" && { [ -x node_modules/.bin/eslint ] || npm ci --no-audit --no-fund --silent; } && npm test) || status=1
fi
exit $status
