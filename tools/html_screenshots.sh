#!/bin/sh
# Renders the HTML feature fixture in both layouts and takes headless Chromium screenshots in the
# light and the dark colour scheme, and prints each layout to PDF, for looking at the page by eye
# (a narrow WIDTH, 420 say, shows the small-screen rules).
# Usage: tools/html_screenshots.sh BUILD_DIR OUT_DIR [WIDTH] [HEIGHT]
set -eu
build=${1:?build folder}
out=${2:?output folder}
width=${3:-1000}
height=${4:-6000}
here=$(cd "$(dirname "$0")/.." && pwd)
fixture="$here/tests/fixtures/render/html_features.json"
tool="$build/tools/html_fixture_page"
chromium=${CHROMIUM:-/usr/bin/chromium}
mkdir -p "$out"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

export BODY_INCLUDE_TIMESTAMP=1 BODY_INCLUDE_URL=1 BODY_INCLUDE_TAGS=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export LOCALAPPDATA="$data"

shoot() {  # page png extra-flags...
  page=$1; png=$2; shift 2
  "$chromium" --headless --no-sandbox --disable-gpu --disable-background-networking --hide-scrollbars \
    --user-data-dir="$data/profile" --window-size="$width,$height" --screenshot="$png" "$@" "file://$page" \
    >/dev/null 2>&1
  echo "$png"
}

for style in modern simple; do
  HTML_STYLE=$style "$tool" "$fixture" "$out/features-$style.html"
  shoot "$out/features-$style.html" "$out/features-$style-light.png" --blink-settings=preferredColorScheme=1
  shoot "$out/features-$style.html" "$out/features-$style-dark.png" --blink-settings=preferredColorScheme=0
  "$chromium" --headless --no-sandbox --disable-gpu --disable-background-networking --user-data-dir="$data/profile" \
    --no-pdf-header-footer --print-to-pdf="$out/features-$style.pdf" "file://$out/features-$style.html" >/dev/null 2>&1
  echo "$out/features-$style.pdf"
done
