#!/usr/bin/env bash
# Installs the Debian 12 packages of the named groups (default: build run test browser).
#   build    compiler, CMake and the libraries' development files
#   run      what the program needs at run time beyond the libraries (fonts, picture plugins)
#   test     test frameworks, checkers, the tools the test suite calls and the benchmarks' load generator (wrk)
#   browser  chromium and Node for the extension's and the pages' tests
#   package  what `make package` and its check use (dpkg-shlibdeps, curl; not in the default set)
#   windows  the mingw-w64 cross-compiler and wine, for the Windows branch's check (not in the default set)
#   bench    wrk and the other PDF and HTML makers the comparison benchmarks measure against (not in the default set)
# Idempotent: packages already present are skipped, so a second run is quick and offline.
set -euo pipefail

declare -A GROUPS_=(
  [build]="g++ cmake ninja-build ccache mold pkg-config git make
           qtbase5-dev qtbase5-dev-tools libkf5syntaxhighlighting-dev
           libboost1.81-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libzip-dev
           libcmark-gfm-dev libcmark-gfm-extensions-dev libcairo2-dev libpango1.0-dev libfontconfig-dev
           libicu-dev libre2-dev libspdlog-dev libfmt-dev"
  [run]="qt5-image-formats-plugins libqt5svg5 qttranslations5-l10n fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core zip"
  [test]="libgtest-dev libgmock-dev googletest libbenchmark-dev clang clang-format clang-tidy libgumbo-dev python3
          poppler-utils xvfb xauth"
  [browser]="chromium nodejs npm openssl"
  [package]="dpkg-dev file curl"
  [windows]="g++-mingw-w64-x86-64-posix wine wine64"
  [bench]="python3-reportlab wkhtmltopdf wrk python3-markdown python3-pygments pandoc"
)

groups=("$@")
[ "${#groups[@]}" -eq 0 ] && groups=(build run test browser)

missing=()
for g in "${groups[@]}"; do
  [ -n "${GROUPS_[$g]+x}" ] || { echo "install-deps: unknown group '$g'" >&2; exit 2; }
  for p in ${GROUPS_[$g]}; do
    # node and npm may come from outside Debian on a developer machine; keep theirs
    case "$p" in nodejs) command -v node >/dev/null 2>&1 && continue ;; npm) command -v npm >/dev/null 2>&1 && continue ;; esac
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps (${groups[*]}): nothing missing"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
