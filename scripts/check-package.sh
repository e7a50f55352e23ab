#!/usr/bin/env bash
# Checks the Debian package that `make package` left in BUILD_DIR: its file list, its declared
# dependencies, the host manifests, and the installed program started from an extracted tree
# (--version, then /health served in a sandbox home on a free port).
#   scripts/check-package.sh [BUILD_DIR]
set -euo pipefail

build="${1:-build}"
deb="$(ls -t "$build"/gemini-quillet_*.deb 2>/dev/null | head -1)"
[ -n "$deb" ] || { echo "check-package: no gemini-quillet_*.deb in $build (make package)" >&2; exit 1; }
fail() { echo "check-package: $*" >&2; exit 1; }
echo "check-package: $deb ($(du -h "$deb" | cut -f1))"

files="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for path in \
  ./usr/bin/gemini-quillet \
  ./usr/lib/gemini-quillet/gemini_quillet \
  ./usr/lib/gemini-quillet/gemini_quillet_nmh \
  ./usr/lib/gemini-quillet/VERSION.txt \
  ./usr/lib/gemini-quillet/gemini_extension \
  ./usr/share/gemini-quillet/gemini_extension/manifest.json \
  ./usr/share/gemini-quillet/gemini_extension/conversation_parse.js \
  ./usr/share/gemini-quillet/gemini_extension/src/service_worker.js \
  ./usr/share/gemini-quillet/gemini_extension/_locales/ja/messages.json \
  ./usr/share/gemini-quillet/gemini_extension/_locales/en/messages.json \
  ./usr/share/gemini-quillet/gemini_extension/icons/icon16.png \
  ./usr/share/gemini-quillet/gemini_extension/icons/icon128.png \
  ./usr/share/applications/gemini-quillet.desktop \
  ./usr/share/icons/hicolor/256x256/apps/gemini-quillet.png \
  ./etc/chromium/native-messaging-hosts/com.quillet.gemini_nmh.json \
  ./etc/opt/chrome/native-messaging-hosts/com.quillet.gemini_nmh.json; do
  grep -qxF "$path" <<<"$files" || fail "missing $path"
done
if grep -E '/(tests?|bench|tools)/|\.a$|info_log' <<<"$files"; then fail "files that do not belong in the package"; fi

info="$(dpkg-deb --info "$deb")"
depends="$(sed -n 's/^ Depends: //p' <<<"$info")"
echo "check-package: Depends: $depends"
for lib in libc6 libqt5widgets5 libqt5core5a libcurl4 libzip4 libcairo2 libpango-1.0-0 libicu72 libre2-9; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib"
done
grep -q "libasan\|libubsan" <<<"$depends" && fail "the package was built with the sanitizers"

tree="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tree"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$tree/root"
for browser in chromium opt/chrome; do
  manifest="$tree/root/etc/$browser/native-messaging-hosts/com.quillet.gemini_nmh.json"
  grep -q '"path": "/usr/lib/gemini-quillet/gemini_quillet_nmh"' "$manifest" || fail "$manifest names another host"
  grep -q '"chrome-extension://[a-p]\{32\}/"' "$manifest" || fail "$manifest allows no extension"
done
[ -e "$tree/root/usr/lib/gemini-quillet/gemini_extension/manifest.json" ] || fail "the extension link is broken"

program="$tree/root/usr/bin/gemini-quillet"
version="$("$program" --version)"
echo "check-package: $version"
grep -qxF "Quillet for Gemini $(cat "$tree/root/usr/lib/gemini-quillet/VERSION.txt")" <<<"$version" || fail "--version says '$version'"

# Installed, the program's folder is read-only to its user: the log must go to the state folder
# (checked when not run as root, whom permissions do not stop).
chmod -R a-w "$tree/root/usr"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
sandbox="$tree/home"
mkdir -p "$sandbox"
env -i PATH="$PATH" HOME="$sandbox" XDG_CONFIG_HOME="$sandbox/.config" XDG_STATE_HOME="$sandbox/.local/state" \
  XDG_DATA_HOME="$sandbox/.local/share" XDG_DOCUMENTS_DIR="$sandbox/Documents" QT_QPA_PLATFORM=offscreen \
  QUILLET_LOCAL_RECEIVER_PORT="$port" QUILLET_SKIP_EXTENSION_SETUP_PROMPT=1 \
  "$program" >"$tree/program.out" 2>&1 &
pid=$!
health=""
for _ in $(seq 1 100); do
  health="$(curl -s --max-time 1 "http://127.0.0.1:$port/health" || true)"
  [ -n "$health" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$tree/program.out" >&2; fail "the program ended at start"; }
  sleep 0.2
done
echo "check-package: /health on $port: $health"
grep -q '"tool":"gemini_quillet"' <<<"$health" || { cat "$tree/program.out" >&2; fail "no /health answer"; }
kill -TERM "$pid"
wait "$pid" || fail "the program did not end cleanly on SIGTERM"
pid=""
if [ "$(id -u)" -ne 0 ]; then
  ls "$sandbox/.local/state"/*/info_log/run_latest.log >/dev/null || fail "no log in the state folder"
fi
[ -d "$sandbox/Documents/Gemini_Quillet_Log" ] || fail "the save root is not in the documents folder"
chmod -R u+w "$tree/root"
echo "check-package: ok"
