#!/usr/bin/env bash
# Side-by-side timing of the HTML page for one conversation, each converter as a whole process
# (start-up included): quillet_render --formats html against Python-Markdown with Pygments and
# against pandoc (standalone page), all fed the same conversation, which our Markdown renderer
# writes out first. The runs of the three take turns, so they share the machine's load; each figure
# is the median wall time of RUNS runs (default 5), with the median CPU time (user + system) after
# it. Pictures are linked, not fetched (IMAGE_EMBED_MODE=link), as the other converters fetch
# nothing. The last columns time quillet_highlighter_floor, a process that only loads the syntax
# highlighter library, builds its repository and colours one line per language: python/floor is the
# most any converter colouring with that library could reach. With a second build folder (an older
# build, say), its quillet_render takes its turn too.
# Needs a Release build (make bench) and the packages of install-deps.sh's bench group.
#   bench/compare_html_converters.sh [BUILD_DIR] [RUNS] [OTHER_BUILD_DIR]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
other="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export IMAGE_EMBED_MODE=link

cat > "$work/python_markdown.py" <<'PY'
import sys, markdown
text = open(sys.argv[1], encoding="utf-8").read()
html = markdown.markdown(text, extensions=["fenced_code", "tables", "nl2br", "codehilite"],
                         extension_configs={"codehilite": {"guess_lang": True, "css_class": "pyg"}})
open(sys.argv[2], "w", encoding="utf-8").write(html)
PY

# Runs a command once; prints "WALL_MS CPU_MS" (CPU: user + system of the command, to the microsecond).
timed() {
  /usr/bin/python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.perf_counter()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.perf_counter() - start
used = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall * 1000:.1f} {(used.ru_utime + used.ru_stime) * 1000:.1f}")
PY
}

cat > "$work/python_markdown_warm.py" <<'PY'
import statistics, sys, time, markdown
text = open(sys.argv[1], encoding="utf-8").read()
runs = int(sys.argv[2])
converter = markdown.Markdown(extensions=["fenced_code", "tables", "nl2br", "codehilite"],
                              extension_configs={"codehilite": {"guess_lang": True, "css_class": "pyg"}})
def page():
    converter.reset()
    return converter.convert(text)
for _ in range(3):
    page()
per_page = []
for _ in range(runs):
    pages, start = 0, time.perf_counter()
    while True:
        page()
        pages += 1
        elapsed = time.perf_counter() - start
        if elapsed >= 0.2:
            break
    per_page.append(elapsed / pages * 1000)
print(f"{statistics.median(per_page):.3f}")
PY

# The median wall time of one warm page of ours for N messages, in milliseconds.
warm_ours() {
  "$build/bench/bench_render_html" --benchmark_filter="^BM_RenderHtmlModern/$1\$" --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        print("%.3f" % (b["real_time"] * scale))'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %-22s %-22s %-22s %-14s %-20s %-13s %-15s %-15s %-13s %s\n' messages quillet_ms python_markdown_ms \
  pandoc_ms "python/quillet" floor_ms "python/floor" warm_quillet_ms warm_python_ms "warm py/ours" \
  "${other:+other_build_ms}"
for n in 10 100 1000; do
  "$build/tools/quillet_generate_conversation" "$n" > "$work/c$n.json"
  "$build/tools/quillet_render" "$work/c$n.json" --out "$work/md$n" --formats md --base c >/dev/null 2>&1
  md="$work/md$n/md/c.md"
  : > "$work/q" ; : > "$work/p" ; : > "$work/d" ; : > "$work/o" ; : > "$work/f"
  for _ in $(seq "$runs"); do
    rm -rf "$work/html$n"
    timed "$build/tools/quillet_render" "$work/c$n.json" --out "$work/html$n" --formats html --base c >> "$work/q"
    timed /usr/bin/python3 "$work/python_markdown.py" "$md" "$work/p.html" >> "$work/p"
    timed pandoc -f gfm -t html5 -s --metadata title=c "$md" -o "$work/d.html" >> "$work/d"
    timed "$build/bench/quillet_highlighter_floor" >> "$work/f"
    if [ -n "$other" ]; then
      rm -rf "$work/other$n"
      timed "$other/tools/quillet_render" "$work/c$n.json" --out "$work/other$n" --formats html --base c >> "$work/o"
    fi
  done
  q=$(cut -d' ' -f1 "$work/q" | median); qc=$(cut -d' ' -f2 "$work/q" | median)
  p=$(cut -d' ' -f1 "$work/p" | median); pc=$(cut -d' ' -f2 "$work/p" | median)
  d=$(cut -d' ' -f1 "$work/d" | median); dc=$(cut -d' ' -f2 "$work/d" | median)
  f=$(cut -d' ' -f1 "$work/f" | median); fc=$(cut -d' ' -f2 "$work/f" | median)
  shown_other=""
  if [ -n "$other" ]; then
    shown_other="$(cut -d' ' -f1 "$work/o" | median) (cpu $(cut -d' ' -f2 "$work/o" | median))"
  fi
  wq=$(warm_ours "$n")
  wp=$(/usr/bin/python3 "$work/python_markdown_warm.py" "$md" "$runs")
  printf '%-9s %-22s %-22s %-22s %-14s %-20s %-13s %-15s %-15s %-13s %s\n' "$n" "$q (cpu $qc)" "$p (cpu $pc)" \
    "$d (cpu $dc)" "$(awk -v a="$p" -v b="$q" 'BEGIN { printf "%.1fx", a / b }')" "$f (cpu $fc)" \
    "$(awk -v a="$p" -v b="$f" 'BEGIN { printf "%.1fx", a / b }')" "$wq" "$wp" \
    "$(awk -v a="$wp" -v b="$wq" 'BEGIN { printf "%.1fx", a / b }')" "$shown_other"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
