#!/usr/bin/env bash
# Events per second of the program's receiver and of a Python standard-library receiver doing the
# same work, each with kept-alive connections and with a connection per request, measured with wrk
# in one run. Usage: bench/receiver_wrk/run.sh BUILD_DIR [SECONDS] [CONNECTIONS...]
# BUILD_DIR needs bench_receiver (configure with -DQUILLET_BUILD_BENCH=ON, a release build).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
seconds=${2:-5}
shift $(( $# >= 2 ? 2 : $# ))
connections=("$@")
[ ${#connections[@]} -eq 0 ] && connections=(8 32)
command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 1; }
server=$(ls "$build"/bin/bench_receiver "$build"/bench/bench_receiver 2>/dev/null | head -1 || true)
[ -n "$server" ] || { echo "no bench_receiver in $build" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

data=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$data"; }
trap cleanup EXIT

token=$(python3 -c 'import secrets; print(secrets.token_urlsafe(24))')
measure() {  # name port close connections -> one table row
  local out rate
  out=$(RECEIVER_TOKEN=$token RECEIVER_CLOSE=$3 wrk -t2 -c"$4" -d"${seconds}s" -s "$here/event.lua" \
        "http://127.0.0.1:$2/event" 2>&1)
  rate=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  local errors; errors=$(grep -E "^status|Socket errors|Non-2xx" <<<"$out" | tr '\n' ' ' || true)
  printf "| %-24s | %-10s | %5s | %10s | %s\n" "$1" "$([ "$3" = 1 ] && echo close || echo keep-alive)" "$4" "$rate" "$errors"
}

our_port=$(free_port)
# The receiver reuses the token of the token file it finds, so both servers check the same token.
mkdir -p "$data/Gemini_Quillet"
printf '{"tool":"gemini_quillet","token":"%s"}\n' "$token" >"$data/Gemini_Quillet/extension_bridge_token.json"
LOCALAPPDATA=$data QUILLET_LOCAL_RECEIVER_PORT=$our_port "$server" --serve >/dev/null 2>&1 &
pids+=($!)
py_keep=$(free_port); python3 "$here/python_receiver.py" "$py_keep" "$token" keep-alive & pids+=($!)
py_close=$(free_port); python3 "$here/python_receiver.py" "$py_close" "$token" close & pids+=($!)
wait_port "$our_port"; wait_port "$py_keep"; wait_port "$py_close"

echo "| receiver                 | connection | conns |  events/s  | errors"
echo "|--------------------------|------------|-------|------------|"
for c in "${connections[@]}"; do
  measure "program (Asio)" "$our_port" 0 "$c"
  measure "program (Asio)" "$our_port" 1 "$c"
  measure "Python ThreadingHTTPServer" "$py_keep" 0 "$c"
  measure "Python ThreadingHTTPServer" "$py_close" 1 "$c"
done
