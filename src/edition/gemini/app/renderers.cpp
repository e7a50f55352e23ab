/*
 * Keeps the edition's look in one `RendererExtras` value and builds the Markdown, text, HTML and
 * PDF renderers from it, so a change there reaches all four.
 */
#include "edition/gemini/app/renderers.h"

#include "core/render/html/html_renderer.h"
#include "core/render/markdown_renderer.h"
#include "core/render/pdf/pdf_renderer.h"
#include "core/render/text_renderer.h"

namespace quillet::gemini {

RendererExtras gemini_renderer_extras() {
  RendererExtras extras;
  extras.assistant_label = "Gemini";
  // The string holds a gradient value, then a `;` and a second declaration, so it must be inserted
  // where further CSS declarations may follow.
  extras.html_assistant_glyph_css = "linear-gradient(135deg,#8ab4f8,#5c8dff);box-shadow:0 0 16px rgba(118,167,255,.18)";
  extras.html_font_stack = "'Google Sans Flex','Google Sans','Helvetica Neue',Meiryo,'Yu Gothic','Segoe UI',sans-serif";
  // Red, green and blue as fractions of 1, as PDF writes colours: about 77, 140 and 245 on a scale
  // of 255.
  extras.pdf_glyph_rgb = {0.3, 0.55, 0.96};
  return extras;
}

RendererSet gemini_renderers() {
  const RendererExtras extras = gemini_renderer_extras();
  RendererSet set;
  set.markdown = make_markdown_renderer(extras);
  set.text = make_text_renderer(extras);
  set.html = make_html_renderer(extras);
  set.pdf = make_pdf_renderer(extras);
  return set;
}

}  // namespace quillet::gemini
