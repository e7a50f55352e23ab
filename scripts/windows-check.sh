#!/usr/bin/env bash
# Cross-compiles the Windows branch with mingw-w64 and runs its console test under wine.
# Usage: scripts/windows-check.sh [build folder]   (default: build-windows)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build-windows}"

bash "$root/scripts/install-deps.sh" windows
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$(nproc)"

# A throw-away wine prefix, without the .NET and browser engine prompts a first start would make.
prefix="$(mktemp -d)"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine "$build_dir/platform_console_test.exe"
