#!/usr/bin/env bash
# Registers (or removes) the native-messaging host com.quillet.gemini_nmh for Chrome and Chromium
# on Linux, so that the extension can start the program when it is not running.
#   scripts/native-host.sh install   [--host PATH] [--dir FOLDER]
#   scripts/native-host.sh uninstall [--dir FOLDER]
#   scripts/native-host.sh manifest  --host PATH     (prints the manifest naming PATH, for the package)
# Without --dir the host manifest goes to the per-user folders of Chrome and Chromium.
set -euo pipefail

NAME="com.quillet.gemini_nmh"
root="$(cd "$(dirname "$0")/.." && pwd)"
action="${1:-}"
shift || true
host="$root/build/bin/gemini_quillet_nmh"
dirs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --host) host="$2"; shift 2 ;;
    --dir) dirs+=("$2"); shift 2 ;;
    *) echo "native-host: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ ${#dirs[@]} -eq 0 ]; then
  config="${XDG_CONFIG_HOME:-$HOME/.config}"
  dirs=("$config/google-chrome/NativeMessagingHosts" "$config/chromium/NativeMessagingHosts")
fi

# The extension's id follows from the public key in its manifest: the first 32 hex digits of the
# key's SHA-256, each written as a letter from a to p.
extension_id() {
  sed -n 's/^ *"key": *"\([^"]*\)".*/\1/p' "$root/extension/manifest.json" | base64 -d | sha256sum |
    cut -c1-32 | tr '0-9a-f' 'a-p'
}

manifest_text() {
  local host_json
  host_json="$(printf "%s" "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"
  cat <<JSON
{
  "name": "$NAME",
  "description": "Starts Quillet for Gemini for its browser extension",
  "path": "$host_json",
  "type": "stdio",
  "allowed_origins": ["chrome-extension://$(extension_id)/"]
}
JSON
}

case "$action" in
  manifest)
    manifest_text "$host"
    ;;
  install)
    [ -x "$host" ] || { echo "native-host: $host is missing; build first (make build)" >&2; exit 1; }
    host="$(cd "$(dirname "$host")" && pwd)/$(basename "$host")"
    for d in "${dirs[@]}"; do
      mkdir -p "$d"
      manifest_text "$host" > "$d/$NAME.json"
      echo "native-host: wrote $d/$NAME.json"
    done
    ;;
  uninstall)
    for d in "${dirs[@]}"; do
      rm -f "$d/$NAME.json" && echo "native-host: removed $d/$NAME.json"
    done
    ;;
  *)
    echo "usage: $0 install [--host PATH] [--dir FOLDER] | uninstall [--dir FOLDER] | manifest --host PATH" >&2
    exit 2
    ;;
esac
