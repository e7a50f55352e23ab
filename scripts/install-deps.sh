#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the program needs.
# Idempotent: packages already present are skipped, so a second run is quick and offline.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git make
  # GUI and pictures
  qtbase5-dev qtbase5-dev-tools qt5-image-formats-plugins libqt5svg5
  # syntax colouring
  libkf5syntaxhighlighting-dev
  # receiver, HTTP client, JSON, archives
  libboost1.81-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libzip-dev
  # Markdown, PDF, Unicode, regex, logging
  libcmark-gfm-dev libcmark-gfm-extensions-dev libcairo2-dev libpango1.0-dev libfontconfig-dev
  libicu-dev libre2-dev libspdlog-dev libfmt-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev clang libgumbo-dev
  poppler-utils xvfb xauth chromium nodejs npm
  # the PDF comparison of bench/compare_pdf_renderers.sh
  python3-reportlab wkhtmltopdf
  # fonts for PDF and screenshots
  fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  case "$p" in *-) continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# node and npm may come from outside Debian on a developer machine; keep theirs
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs/}")
fi
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm/}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done

if [ "${#filtered[@]}" -eq 0 ]; then
  echo "install-deps: nothing missing"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${filtered[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${filtered[@]}"
