#!/usr/bin/env bash
# Side-by-side timing of the PDF of one conversation, each as a whole process: our quillet_render
# against ReportLab (the Markdown document laid out with Platypus in a Japanese font), wkhtmltopdf
# and Chromium's print-to-PDF of our HTML page. The tools take turns (every tool once, then again,
# RUNS times, default 5), so they share the machine's load; each figure is the median wall time,
# with the peak memory and the page count. The last columns are the ratios wkhtmltopdf/ours and
# ReportLab/ours. Pictures are linked, not fetched (IMAGE_EMBED_MODE=link, unless the environment
# sets another mode), as the other tools fetch nothing. CHROMIUM=1 adds Chromium (slow: a minute a run at 1000 messages here).
# Needs a Release build in build/ (make bench) and the Debian packages python3-reportlab,
# wkhtmltopdf and chromium.
#   bench/compare_pdf_renderers.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/data"
export IMAGE_EMBED_MODE="${IMAGE_EMBED_MODE:-link}"
with_chromium="${CHROMIUM:-0}"
command -v chromium >/dev/null || with_chromium=0

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
pages() { pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }'; }

# Runs "$@" once; appends "wall_ms peak_rss_kib" to the file $1.
timed() {
  local into=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
  read -r seconds kib < "$work/time"
  echo "$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 }') $kib" >> "$into"
}

cat > "$work/reportlab_pdf.py" <<'PY'
import sys
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import getSampleStyleSheet
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.cidfonts import UnicodeCIDFont
from reportlab.platypus import Paragraph, Preformatted, SimpleDocTemplate, Spacer
from xml.sax.saxutils import escape

# Noto Sans CJK has PostScript outlines, which ReportLab cannot embed: its Japanese CID font stands in.
pdfmetrics.registerFont(UnicodeCIDFont("HeiseiKakuGo-W5"))
styles = getSampleStyleSheet()
body = styles["BodyText"].clone("jp", fontName="HeiseiKakuGo-W5", wordWrap="CJK")
code = styles["Code"]
story, fence = [], None
for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
    if line.startswith("```"):
        if fence is None:
            fence = []
        else:
            story.append(Preformatted("\n".join(fence), code))
            fence = None
        continue
    if fence is not None:
        fence.append(line)
    elif line.strip():
        story.append(Paragraph(escape(line.lstrip("#> ")), body))
    else:
        story.append(Spacer(1, 2 * mm))
SimpleDocTemplate(sys.argv[2], pagesize=A4).build(story)
PY

tools=(quillet_render reportlab wkhtmltopdf)
[ "$with_chromium" = 1 ] && tools+=(chromium)

# Runs one tool on conversation $2 once.
run_tool() {
  local tool=$1 n=$2
  local md="$work/doc$n/md/c.md" html="$work/doc$n/html/c.html"
  case "$tool" in
    quillet_render)
      rm -rf "$work/ours$n"
      timed "$work/t_${tool}_$n" "$build/tools/quillet_render" "$work/c$n.json" --out "$work/ours$n" --formats pdf --base c
      ;;
    reportlab) timed "$work/t_${tool}_$n" python3 "$work/reportlab_pdf.py" "$md" "$work/rl$n.pdf" ;;
    wkhtmltopdf) timed "$work/t_${tool}_$n" wkhtmltopdf --quiet "$html" "$work/wk$n.pdf" ;;
    chromium)
      timed "$work/t_${tool}_$n" chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" \
        --no-pdf-header-footer --print-to-pdf="$work/ch$n.pdf" "file://$html"
      ;;
  esac
}

pdf_of() {
  case "$1" in
    quillet_render) echo "$work/ours$2/pdf/c.pdf" ;;
    reportlab) echo "$work/rl$2.pdf" ;;
    wkhtmltopdf) echo "$work/wk$2.pdf" ;;
    chromium) echo "$work/ch$2.pdf" ;;
  esac
}

echo "images: $IMAGE_EMBED_MODE; $runs runs per tool in turns; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-15s %8s %10s %8s %6s\n' tool messages median_ms peak_MiB pages
for n in 10 100 1000; do
  "$build/tools/quillet_generate_conversation" "$n" > "$work/c$n.json"
  "$build/tools/quillet_render" "$work/c$n.json" --out "$work/doc$n" --formats md,html --base c >/dev/null 2>&1
  for ((run = 0; run < runs; run++)); do
    for tool in "${tools[@]}"; do run_tool "$tool" "$n"; done
  done
  declare -A ms=()
  for tool in "${tools[@]}"; do
    ms[$tool]=$(cut -d' ' -f1 "$work/t_${tool}_$n" | median)
    peak=$(cut -d' ' -f2 "$work/t_${tool}_$n" | sort -n | tail -1)
    printf '%-15s %8s %10s %8s %6s\n' "$tool" "$n" "${ms[$tool]}" "$((peak / 1024))" "$(pages "$(pdf_of "$tool" "$n")")"
  done
  awk -v n="$n" -v o="${ms[quillet_render]}" -v w="${ms[wkhtmltopdf]}" -v r="${ms[reportlab]}" \
    'BEGIN { printf "%-15s %8s   wkhtmltopdf/ours %.2fx   reportlab/ours %.2fx\n", "ratios", n, w / o, r / o }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
