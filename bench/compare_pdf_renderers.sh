#!/usr/bin/env bash
# Side-by-side timing of the PDF of one conversation, each as a whole process: our quillet_render
# against ReportLab (the Markdown document laid out with Platypus in a Japanese font), wkhtmltopdf
# and Chromium's print-to-PDF of our HTML page. Prints the median wall time of 3 runs, the peak
# memory and the page count per tool. Needs a Release build in build/ (make bench) and the Debian
# packages python3-reportlab, wkhtmltopdf and chromium.
#   bench/compare_pdf_renderers.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LOCALAPPDATA="$work/data"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
pages() { pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }'; }

# Runs "$@" three times; prints "median_ms peak_rss_mib".
measure() {
  local times=() rss=0
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    read -r seconds kib < "$work/time"
    times+=("$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 }')")
    rss=$(( kib > rss ? kib : rss ))
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $(( rss / 1024 ))"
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

echo "tool messages median_ms peak_MiB pages"
for n in 10 100 1000; do
  "$build/tools/quillet_generate_conversation" "$n" > "$work/c$n.json"
  "$build/tools/quillet_render" "$work/c$n.json" --out "$work/doc$n" --formats md,html --base c >/dev/null 2>&1
  md="$work/doc$n/md/c.md"
  html="$work/doc$n/html/c.html"

  echo "quillet_render $n $(measure "$build/tools/quillet_render" "$work/c$n.json" --out "$work/ours$n" --formats pdf --base c) \
$(pages "$work/ours$n/pdf/c.pdf")"
  echo "reportlab $n $(measure python3 "$work/reportlab_pdf.py" "$md" "$work/rl$n.pdf") $(pages "$work/rl$n.pdf")"
  echo "wkhtmltopdf $n $(measure wkhtmltopdf --quiet "$html" "$work/wk$n.pdf") $(pages "$work/wk$n.pdf")"
  echo "chromium $n $(measure chromium --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" \
    --no-pdf-header-footer --print-to-pdf="$work/ch$n.pdf" "file://$html") $(pages "$work/ch$n.pdf")"
done
