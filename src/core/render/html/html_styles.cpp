/*
 * Builds the CSS text for the two page layouts from constant rule strings. Each layout has its own
 * base rules with a font placeholder, filled in on a fresh copy, and both add the same widget
 * rules. The modern sheet goes on with the highlighter's token colours and ends with its media
 * queries. The order of the pieces matters, because CSS lets the later of two equally specific
 * rules win. font_stack prepares the font list that either stylesheet function takes; the cached
 * token rules are the only state kept between calls.
 */
#include "core/render/html/html_styles.h"

#include <mutex>

#include "common/text.h"
#include "core/render/highlight.h"

namespace quillet::html {

namespace {

// Pictures, product cards and charts look the same in both layouts.
constexpr std::string_view kWidgetRules =
    ".shared-link-url{word-break:break-all;overflow-wrap:anywhere}"
    ".shop-tile{display:inline-flex;align-items:center;justify-content:center;width:31.5%;max-width:240px;"
    "aspect-ratio:1/1;background:#f0f0f0;border-radius:12px;overflow:hidden;vertical-align:top;margin:0 .4rem .4rem 0}"
    ".shop-tile img{width:100%;height:100%;object-fit:contain;mix-blend-mode:multiply;border-radius:0}"
    ".quillet-img-grid{display:flex;flex-wrap:wrap;gap:.4rem;margin:0 0 1rem}"
    ".quillet-img-tile{display:flex;align-items:center;justify-content:center;width:31.5%;max-width:240px;"
    "aspect-ratio:1/1;background:#f0f0f0;border-radius:12px;overflow:hidden}"
    ".quillet-img-tile img{width:100%;height:100%;object-fit:contain;border-radius:0;margin:0}"
    ".img-source{font-size:.8em;color:#5f6368}"
    ".quillet-prod-row{display:flex;flex-wrap:wrap;gap:.6rem;margin:0 0 1rem}"
    ".quillet-prod-card{display:block;width:31.5%;max-width:220px;color:inherit}"
    ".quillet-prod-card img{display:block;width:100%;aspect-ratio:1/1;object-fit:contain;border-radius:12px;"
    "background:#f0f0f0;margin-bottom:6px}"
    ".quillet-prod-link,.quillet-prod-link:hover{color:inherit;text-decoration:none}"
    ".quillet-prod-link:hover .quillet-prod-name{text-decoration:underline}"
    ".quillet-prod-hero,.quillet-prod-block{display:flex;gap:14px;align-items:flex-start;margin:0 0 1rem;color:inherit}"
    ".quillet-prod-hero img{width:160px;height:160px;flex:0 0 160px;object-fit:contain;border-radius:12px;"
    "background:#f0f0f0}"
    ".quillet-prod-block img{width:84px;height:84px;flex:0 0 84px;object-fit:contain;border-radius:10px;"
    "background:#f0f0f0}"
    ".quillet-prod-name{font-size:.92rem;font-weight:600;line-height:1.4}"
    ".quillet-prod-price,.quillet-prod-rating{font-size:.85rem;color:#5f6368}"
    ".quillet-prod-desc{font-size:.82rem;color:#3c4043}"
    ".quillet-prod-shop{font-size:.78rem;color:#5f6368}"
    ".quillet-chart{max-width:640px;margin:0 0 1rem}"
    ".quillet-chart-title{font-size:.98rem;font-weight:600}"
    ".quillet-chart-desc{font-size:.82rem;color:#5f6368;margin-bottom:8px}"
    ".quillet-chart-grid{display:grid;grid-template-columns:auto 1fr;gap:6px 12px;align-items:center}"
    ".quillet-chart-label{max-width:16ch;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;text-align:right;"
    "font-size:.84rem;color:#3c4043}"
    ".quillet-chart-bars{display:flex;flex-direction:column;gap:3px;min-width:0}"
    ".quillet-chart-barline{display:flex;align-items:center;gap:6px}"
    ".quillet-chart-bar{display:inline-block;height:14px;min-width:2px;border-radius:4px}"
    ".quillet-chart-val{font-size:.8rem;color:#5f6368}"
    ".quillet-chart-legend{display:flex;flex-wrap:wrap;gap:12px;margin-top:8px;font-size:.78rem}"
    ".quillet-chart-legend>span{display:inline-flex;align-items:center;gap:5px}"
    ".quillet-chart-swatch{display:inline-block;width:10px;height:10px;border-radius:2px}";

// Light colours sit in variables on :root, which the dark block in kModernTail redefines. With
// border-box sizing a width includes padding and border, so bubbles add 34px to their text width:
// 2 * (16px padding + 1px border). A change to the bubble's side padding or border must change
// that sum too. The answer column of 43.25em is 43.25 * 16 = 692px at the body size, the same as
// .meta. The em widths serve browsers without the ic unit.
constexpr std::string_view kModernRules =
    ":root{--bg:#f7f7f8;--panel:#ffffff;--panel-soft:#f3f4f6;--user-bubble:#f1f3f4;--user-bubble-border:#e4e7ea;"
    "--text:#202124;--muted:#5f6368;--line:#e0e3e7;--line-soft:#e5e7eb;--accent:#1a73e8;--assistant-accent:#4c8bf5;"
    "--quote:#dadce0;--table-head:#f8f9fa;--code:#0d1117;--code-text:#e6edf3;color-scheme:light dark}"
    "*{box-sizing:border-box}"
    "body{margin:0;background:var(--bg);color:var(--text);font-family:@FONT@;font-size:16px;line-height:1.75}"
    "a{color:var(--accent);text-decoration:none}a:hover{text-decoration:underline}"
    ".container{max-width:760px;margin:32px auto 0;padding:0 24px 96px}"
    ".page-header{text-align:center;margin-bottom:32px}"
    ".page-header h1{font-size:1.9rem;font-weight:500;line-height:1.3;margin:0 0 14px}"
    ".meta{max-width:692px;margin:0 auto;padding-top:10px;border-top:1px solid var(--line-soft);color:var(--muted);"
    "font-size:.92rem;overflow-wrap:anywhere}"
    ".conversation{display:flex;flex-direction:column;gap:28px}"
    ".msg{display:flex;flex-direction:column;min-width:0}"
    ".assistant-head{display:flex;align-items:center;gap:12px;margin-bottom:18px}"
    ".assistant-glyph{display:inline-block;width:14px;height:14px;flex:0 0 14px;transform:rotate(45deg);"
    "border-radius:3px;background:@GLYPH@}"
    ".assistant-head .role{line-height:14px;position:relative;top:-2px}"
    ".msg.assistant .content{width:43.25em;max-width:100%}"
    "@supports (width:1ic){.msg.assistant .content{width:43.25ic}}"
    ".msg.user{align-items:flex-end}.msg.participant,.msg.tool,.msg.message{align-items:flex-start}"
    ".user-label,.participant-label{margin-bottom:8px}"
    ".msg.user .bubble{background:var(--user-bubble);border-color:var(--user-bubble-border);"
    "max-width:min(100%,calc(25.75em + 34px))}"
    ".msg.participant .bubble{background:var(--panel-soft);max-width:min(100%,calc(25.75em + 34px))}"
    ".msg.participant>.content{width:min(100%,calc(25.75em + 34px))}"
    "@supports (width:1ic){.msg.user .bubble,.msg.participant .bubble{max-width:min(100%,calc(25.75ic + 34px))}"
    ".msg.participant>.content{width:min(100%,calc(25.75ic + 34px))}}"
    ".msg.tool .bubble{background:var(--panel-soft)}"
    ".msg.system{align-items:center;text-align:center;color:var(--muted);font-size:.92rem}"
    ".bubble{background:var(--panel);border:1px solid var(--line-soft);border-radius:28px;padding:14px 16px 16px;"
    "box-shadow:0 1px 2px rgba(0,0,0,.04);min-width:0;max-width:100%}"
    ".role{font-size:.98rem;font-weight:600}"
    ".prose p{margin:0 0 1rem;overflow-wrap:break-word;word-break:break-word}"
    ".prose>:last-child,.bubble .prose>:last-child{margin-bottom:0}"
    ".prose img{max-width:100%;height:auto;border-radius:10px}"
    ".prose img.quillet-gen-image{width:100%}"
    ".prose img[src*=\"productlogos/youtube\"]{width:22px;display:inline;border-radius:0;vertical-align:middle}"
    ".prose h1,.prose h2,.prose h3,.prose h4,.prose h5,.prose h6{font-weight:700;line-height:1.4;margin:1.4rem 0 .6rem}"
    ".prose h1{font-size:1.38rem}.prose h2{font-size:1.24rem}.prose h3,.prose h4{font-size:1rem}"
    ".prose hr{border:0;border-top:1px solid var(--line);margin:1.5rem 0}"
    ".prose ul,.prose ol{padding-left:1.45rem;margin:0 0 1rem}"
    ".prose li>p{margin-bottom:.4rem}"
    ".prose blockquote{margin:0 0 1rem;padding:0 0 0 1rem;border-left:3px solid var(--quote);color:var(--muted)}"
    ".prose .table-wrap{overflow-x:auto;margin:0 0 1rem}"
    ".prose table{width:100%;border-collapse:collapse;margin:0}"
    ".prose th,.prose td{border:1px solid var(--line);padding:.82rem .9rem;text-align:left;vertical-align:top}"
    ".prose th{background:var(--table-head);font-weight:600}"
    ".prose code{font-family:Consolas,Menlo,monospace;font-size:.93em;background:#eef2f7;border:1px solid #d8dee8;"
    "border-radius:8px;padding:.1em .35em}"
    ".prose pre{background:var(--code);color:var(--code-text);border-radius:18px;padding:16px 18px;overflow-x:auto;"
    "margin:0 0 1rem;line-height:1.55}"
    ".prose pre code{background:none;border:0;border-radius:0;padding:0;font-size:.9em;color:inherit}"
    ".codewrap{border:1px solid var(--line);border-radius:12px;overflow:hidden;margin:0 0 1rem;background:var(--code)}"
    ".codewrap pre{margin:0;border:0;border-radius:0}"
    ".codelang{font-family:Consolas,Menlo,monospace;font-size:.74rem;font-weight:600;color:#8a8f98;"
    "padding:8px 18px 0}";

// A media query adds no specificity, so these rules override the plain ones only by coming after
// them. Variables the dark :root leaves out, such as --accent, keep their light value. Colours
// written as literals, as in inline code, chart labels and product texts, don't follow the
// variables and need their own dark rule here. Paper can't scroll, so in print the table wrapper
// stops clipping and cell text may break anywhere.
constexpr std::string_view kModernTail =
    "@media (max-width:720px){.container{margin-top:28px;padding:0 16px 96px}.page-header h1{font-size:1.45rem}"
    ".bubble{padding:13px 16px 15px;border-radius:24px}.conversation{gap:24px}}"
    "@media (prefers-color-scheme:dark){:root{--bg:#1b1c1d;--panel:#2a2b2d;--panel-soft:#242527;--user-bubble:#2a2b2d;"
    "--user-bubble-border:#3c4043;--text:#e3e3e3;--muted:#9aa0a6;--line:#3c4043;--line-soft:#3c4043;--quote:#5f6368;"
    "--table-head:#2a2b2d;--code:#0d1117;--code-text:#e6edf3}"
    ".prose code{background:#2a2b2d;border-color:#3c4043;color:#e3e3e3}"
    ".prose pre code{background:none;border:0;color:inherit}"
    ".prose strong,.prose h1,.prose h2,.prose h3,.prose h4,.prose h5,.prose h6,.prose th,.role{color:#e8eaed}"
    ".assistant-head{color:#e3e3e3}.msg.user .bubble{border-color:#3c4043}"
    ".quillet-chart-label,.quillet-prod-desc{color:#bdc1c6}"
    ".img-source,.quillet-chart-desc,.quillet-chart-val,.quillet-prod-price,.quillet-prod-rating,.quillet-prod-shop"
    "{color:#9aa0a6}}"
    "@media print{.prose .table-wrap{overflow:visible}.prose table{font-size:.8em}"
    ".prose th,.prose td{padding:.4rem .5rem;overflow-wrap:anywhere}}";

// Literal colours without a dark scheme, and mostly bare tag selectors that reach the whole page,
// not only .prose. The font shorthand needs size and line height before the family list, and a
// list must be there: with an empty @FONT@ browsers drop the whole declaration.
constexpr std::string_view kSimpleRules =
    "body{margin:0;background:#f7f7f8;color:#111;font:16px/1.6 @FONT@}"
    ".container{max-width:920px;margin:32px auto;padding:0 16px}"
    "h1{margin:0 0 8px}.meta{color:#666;margin-bottom:24px}"
    ".msg{background:#fff;border:1px solid #e5e7eb;border-radius:12px;padding:16px 18px;margin:14px 0}"
    ".msg.assistant{background:#f3f4f6}"
    ".role{font-weight:600;color:#111;margin-bottom:8px}"
    "pre{background:#0b1021;color:#eaeefb;padding:12px 14px;border-radius:8px;overflow:auto}"
    "code{font-family:Consolas,Menlo,monospace;font-size:.95em}"
    ".table-wrap{overflow-x:auto}"
    "table{border-collapse:collapse}th,td{border-bottom:1px solid #e5e7eb;padding:6px 10px;text-align:left}"
    "a{color:#2563eb}img{max-width:100%}img.quillet-gen-image{width:100%}"
    "img[src*=\"productlogos/youtube\"]{width:22px}"
    "@media print{.table-wrap{overflow:visible}table{font-size:.8em}th,td{overflow-wrap:anywhere}}";

// The selector prefix is fixed, so the rules are built on first use and shared; call_once makes
// concurrent first callers wait for the build. If that throws, the next call tries again. The
// returned reference stays valid because the string is static.
const std::string& token_rules() {
  static std::once_flag once;
  static std::string rules;
  std::call_once(once, [] { rules = highlight_stylesheet(".prose .pyg"); });
  return rules;
}

}  // namespace

// Filters the name, then quotes it and puts it before the default list, so browsers fall back when
// the font is missing: Fira "Code" becomes 'Fira Code', then a comma and the default stack. A
// comma in the input stays inside the quotes, so the user can name only one family.
std::string font_stack(std::string_view user_font, std::string_view default_stack) {
  std::string cleaned;
  for (char c : user_font) {
    // A quote would end the name early, a backslash could escape the closing quote, and < could
    // start the tag that ends an inline style element. Without the cast, signed chars would make
    // the bytes of non-ASCII letters negative, thus below 0x20, and drop them.
    if (c == '\'' || c == '"' || c == '<' || c == '>' || c == '{' || c == '}' || c == ';' || c == '\\' ||
        static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      continue;
    cleaned += c;
  }
  // Trimmed after the filter, since removing quotes can bare blanks at the ends: a quoted blank
  // ends up empty and yields the default stack alone.
  cleaned = trim(cleaned);
  if (cleaned.empty()) return std::string(default_stack);
  return "'" + cleaned + "'," + std::string(default_stack);
}

std::string modern_stylesheet(std::string_view font_stack, std::string_view glyph_style) {
  // Here font_stack is the parameter, which hides the function; it goes in unchanged, so it must
  // already be a finished font list. Replacing first confines the search to the base rules.
  std::string css = replace_all(std::string(kModernRules), "@FONT@", font_stack);
  // The style becomes the value of a background declaration and may carry further declarations
  // after a semicolon, as the default does with its box-shadow.
  css = replace_all(std::move(css), "@GLYPH@", glyph_style.empty() ? kDefaultGlyphStyle : glyph_style);
  // Must follow the base rules: .prose img and .shop-tile img are equally specific, so a tile
  // inside prose keeps its square corners only because its rule comes later.
  css += kWidgetRules;
  css += token_rules();
  // Goes last so that its dark colours replace the widget ones, such as #3c4043 by #bdc1c6 on
  // chart labels.
  css += kModernTail;
  return css;
}

std::string simple_stylesheet(std::string_view font_stack) {
  // Base before widgets here too: the 22px logo rule and .shop-tile img are equally specific, so
  // an image in a tile fills it only because the tile's rule comes later.
  return replace_all(std::string(kSimpleRules), "@FONT@", font_stack) + std::string(kWidgetRules);
}

}  // namespace quillet::html
