/*
 * Builds the Markdown document of a conversation as a list of lines: title, optional metadata
 * quotes, then a numbered section for each message. Message bodies come from markdown_body, which
 * expands the markers in them, and finish_document joins the lines. make_markdown_renderer wraps
 * the same function in a callable that holds the extras.
 */
#include "core/render/markdown_renderer.h"

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/render/markers.h"
#include "core/render/render_settings.h"

namespace quillet {

namespace {

// Code blocks keep their fences and language, so a Markdown viewer shows them as code (the text
// output keeps them bare).
std::string markdown_body(const Message& message) {
  std::string body = message_text(message, CodeMarkerStyle::fenced, ImageMarkerMode::link);
  // message_text leaves chart and product markers in place, so they are expanded here. Line ends
  // are unified last, so that a CR brought in by a code body or a payload is caught too.
  body = substitute_chart_markers_text(body);
  body = substitute_product_markers_text(body);
  return unify_line_ends(body);
}

}  // namespace

std::string unify_line_ends(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      // Skips the LF of a CR LF pair, so the pair counts as one line end: "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

std::string finish_document(const std::vector<std::string>& lines) {
  std::string out;
  std::size_t total = 0;
  for (const auto& line : lines) total += line.size() + 1;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  // Drops the empty lines that the last section leaves behind. An empty list ends up as a single
  // LF.
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' || out.back() == '\r' ||
                          out.back() == '\v' || out.back() == '\f'))
    out.pop_back();
  return out + "\n";
}

std::string render_markdown(const std::string& title, const std::string& url, const std::string& ts,
                            const std::vector<Message>& messages, const std::optional<std::string>& tags,
                            bool is_temporary_chat, const RendererExtras& extras, const Json& settings) {
  const ScopedLanguage language(get_lang());  // one language for the page, decided once
  const DisplaySwitches switches = read_display_switches(settings);
  std::vector<std::string> lines{"# " + title, ""};
  if (switches.timestamp) lines.push_back("> " + t("meta.saved_at") + " " + ts);
  if (switches.url) lines.push_back("> " + t("meta.url") + " " + address_display(url, is_temporary_chat));
  if (switches.tags && tags && !trim(*tags).empty()) lines.push_back("> " + t("meta.tags") + " " + *tags);
  lines.emplace_back();

  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    lines.emplace_back("---");
    lines.emplace_back();
    lines.push_back("### " + std::to_string(i + 1) + ". " + message_role_label(message, extras));
    lines.emplace_back();
    lines.push_back(markdown_body(message));
    // This blank line keeps the next "---" a rule; directly under a paragraph, Markdown would read
    // it as a heading underline.
    lines.emplace_back();
  }
  return finish_document(lines);
}

TextRenderer make_markdown_renderer(RendererExtras extras) {
  // The callable owns the extras, so it can outlive the caller's copy; the settings still arrive
  // with each call.
  return [extras = std::move(extras)](const std::string& title, const std::string& url, const std::string& ts,
                                      const std::vector<Message>& messages, const std::optional<std::string>& tags,
                                      bool is_temporary_chat, const Json& settings) {
    return render_markdown(title, url, ts, messages, tags, is_temporary_chat, extras, settings);
  };
}

}  // namespace quillet
