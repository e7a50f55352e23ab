#!/usr/bin/env bash
# Events per second of the program's receiver and of a Python standard-library receiver doing the
# same work, each with kept-alive connections and with a connection per request, measured with wrk
# in one run. Usage: bench/receiver_wrk/run.sh BUILD_DIR [SECONDS] [CONNECTIONS...]
# BUILD_DIR needs bench_receiver (configure with -DQUILLET_BUILD_BENCH=ON, a release build).
# RUNS (default 5) measurements per row, taken in turns (every row once, then again), and the
# median printed with the lowest and highest. PIN=1 (the default on two or more CPUs) keeps every
# server on CPU 0 and wrk on CPU 1, so neither contender shares its core with the load generator;
# PIN=0 lets the scheduler place them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
seconds=${2:-5}
shift $(( $# >= 2 ? 2 : $# ))
connections=("$@")
[ ${#connections[@]} -eq 0 ] && connections=(8 32)
runs=${RUNS:-5}
pin=${PIN:-$([ "$(nproc)" -ge 2 ] && echo 1 || echo 0)}
server_cpu=(); client_cpu=()
if [ "$pin" = 1 ]; then server_cpu=(taskset -c 0); client_cpu=(taskset -c 1); fi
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
measure() {  # port close connections -> events/s, or "err:…" when an answer was not 202
  local out rate errors
  out=$(RECEIVER_TOKEN=$token RECEIVER_CLOSE=$2 "${client_cpu[@]}" wrk -t2 -c"$3" -d"${seconds}s" \
        -s "$here/event.lua" "http://127.0.0.1:$1/event" 2>&1)
  rate=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  errors=$(grep -E "^status|Socket errors|Non-2xx" <<<"$out" | tr '\n' ' ' || true)
  [ -n "$errors" ] && echo "$errors" >&2
  echo "${rate:-0}"
}
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%10.0f | %8.0f | %8.0f", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

our_port=$(free_port)
# The receiver reuses the token of the token file it finds, so both servers check the same token.
mkdir -p "$data/Gemini_Quillet"
printf '{"tool":"gemini_quillet","token":"%s"}\n' "$token" >"$data/Gemini_Quillet/extension_bridge_token.json"
LOCALAPPDATA=$data QUILLET_LOCAL_RECEIVER_PORT=$our_port "${server_cpu[@]}" "$server" --serve >/dev/null 2>&1 &
pids+=($!)
py_keep=$(free_port); "${server_cpu[@]}" python3 "$here/python_receiver.py" "$py_keep" "$token" keep-alive 2>/dev/null & pids+=($!)
py_close=$(free_port); "${server_cpu[@]}" python3 "$here/python_receiver.py" "$py_close" "$token" close 2>/dev/null & pids+=($!)
wait_port "$our_port"; wait_port "$py_keep"; wait_port "$py_close"

rows=()  # name port close connections
for c in "${connections[@]}"; do
  rows+=("program (Asio)|$our_port|0|$c" "program (Asio)|$our_port|1|$c"
         "Python ThreadingHTTPServer|$py_keep|0|$c" "Python ThreadingHTTPServer|$py_close|1|$c")
done
declare -A results
for ((run = 0; run < runs; run++)); do
  for row in "${rows[@]}"; do
    IFS='|' read -r name port close conns <<<"$row"
    results[$row]+="$(measure "$port" "$close" "$conns") "
  done
done

echo "pinned: $([ "$pin" = 1 ] && echo "servers on CPU 0, wrk on CPU 1" || echo no); $runs runs of ${seconds}s each"
echo "| receiver                   | connection | conns | median/s   | lowest   | highest  | ratio"
echo "|----------------------------|------------|-------|------------|----------|----------|------"
for c in "${connections[@]}"; do
  for close in 0 1; do
    ours=$(tr ' ' '\n' <<<"${results["program (Asio)|$our_port|$close|$c"]}" | grep . | median)
    py_port=$([ "$close" = 1 ] && echo "$py_close" || echo "$py_keep")
    theirs=$(tr ' ' '\n' <<<"${results["Python ThreadingHTTPServer|$py_port|$close|$c"]}" | grep . | median)
    ratio=$(awk -v a="${ours%%|*}" -v b="${theirs%%|*}" 'BEGIN { printf "%.1fx", (b > 0 ? a / b : 0) }')
    mode=$([ "$close" = 1 ] && echo close || echo keep-alive)
    printf "| %-26s | %-10s | %5s | %s | %s\n" "program (Asio)" "$mode" "$c" "$ours" "$ratio"
    printf "| %-26s | %-10s | %5s | %s |\n" "Python ThreadingHTTPServer" "$mode" "$c" "$theirs"
  done
done
