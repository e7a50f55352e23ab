#!/usr/bin/env bash
# The clang-tidy checks of .clang-tidy over every source file under src/, a file per job, using the compile
# commands of a configured build (default build-test). Exits non-zero on any finding.
#   bash scripts/clang-tidy.sh [build-dir] [jobs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:-$root/build-test}" && pwd)"
jobs="${2:-$(nproc)}"
[ -f "$build_dir/compile_commands.json" ] || { echo "clang-tidy: no compile_commands.json in $build_dir" >&2; exit 2; }
tidy="$(command -v run-clang-tidy || command -v run-clang-tidy-14)"
start=$(date +%s)
# Only the checkout's own sources: not the build's generated files, not the tests.
# The log without colour codes, so that its lines can be searched.
"$tidy" -p "$build_dir" -j "$jobs" -quiet "^$root/src/.*\\.cpp\$" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' > "$build_dir/clang-tidy.log" ||
  status=$?
grep -E "(warning|error): " "$build_dir/clang-tidy.log" | sort -u || true
echo "clang-tidy: $(grep -cE '^/.*(warning|error): ' "$build_dir/clang-tidy.log" || true) findings, $(( $(date +%s) - start )) s"
exit "${status:-0}"
