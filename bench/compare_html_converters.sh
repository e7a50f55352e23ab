#!/usr/bin/env bash
# Side-by-side timing of the HTML page for one conversation: our renderer (bench_render_html) against
# Python-Markdown with Pygments and against pandoc (standalone page), all fed the same conversation,
# which our Markdown renderer writes out first. Needs a Release build in build/ (make bench) and the
# Debian packages python3-markdown, python3-pygments and pandoc.
#   bench/compare_html_converters.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for n in 10 100 1000; do
  "$build/tools/quillet_generate_conversation" "$n" > "$work/c$n.json"
  "$build/tools/quillet_render" "$work/c$n.json" --out "$work/out$n" --formats md --base c >/dev/null 2>&1
  md="$work/out$n/md/c.md"
  py=$(/usr/bin/python3 - "$md" <<'PY'
import sys, time, statistics, markdown
text = open(sys.argv[1], encoding="utf-8").read()
def once():
    t = time.perf_counter()
    markdown.markdown(text, extensions=["fenced_code", "tables", "nl2br", "codehilite"],
                      extension_configs={"codehilite": {"guess_lang": True, "css_class": "pyg"}})
    return time.perf_counter() - t
once()
print(f"{statistics.median(once() for _ in range(5)) * 1000:.1f}")
PY
)
  pd=()
  for _ in 1 2 3 4 5; do
    s=$(date +%s%N); pandoc -f gfm -t html5 -s --metadata title=c "$md" -o "$work/p.html"; e=$(date +%s%N)
    pd+=($(( (e - s) / 1000000 )))
  done
  pdm=$(printf '%s\n' "${pd[@]}" | sort -n | sed -n 3p)
  echo "messages=$n python_markdown_pygments_ms=$py pandoc_standalone_ms=$pdm"
done
"$build/bench/bench_render_html" --benchmark_filter='BM_RenderHtmlModern/' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'median'
