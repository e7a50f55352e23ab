#include "core/render/html/markdown_html.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include "common/text.h"
#include "core/log/logger.h"
#include "core/render/html/html_blocks.h"
#include "core/render/html/html_passes.h"
#include "core/render/html/markdown_tree.h"
#include "core/render/markdown_renderer.h"
#include "core/render/markers.h"

namespace quillet {

namespace html {

namespace {

// Markup characters of the message stand-ins while the converter runs, so that HTML written in a
// message shows as text.
constexpr std::string_view kAmpersand = "\xEE\x80\x80";  // U+E000
constexpr std::string_view kLessThan = "\xEE\x80\x81";   // U+E001
// Emphasis characters inside a bare address, kept from the converter so that "a_b_" or "*x*" in an
// address stays part of it.
constexpr std::string_view kUnderscore = "\xEE\x80\x83";  // U+E003
constexpr std::string_view kAsterisk = "\xEE\x80\x84";    // U+E004
// The converter is linear, but the rewrites walk the tree recursively: deeper text falls back to
// plain paragraphs.
constexpr int kMaxNesting = 64;
// The converter holds many times its input while it works; a message longer than this (no chat answer
// comes near it, an imported or hostile text can) is shown as plain paragraphs instead.
constexpr std::size_t kMaxMarkdownBytes = std::size_t{4} * 1024 * 1024;

void register_extensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

bool is_leaf(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_THEMATIC_BREAK:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_TEXT:
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_FOOTNOTE_REFERENCE:
      return true;
    default:
      return false;
  }
}

int nesting_depth(cmark_node* root) {
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(root), cmark_iter_free);
  int depth = 0, deepest = 0;
  cmark_event_type event;
  while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (is_leaf(node)) continue;
    if (event == CMARK_EVENT_ENTER)
      deepest = std::max(deepest, ++depth);
    else if (event == CMARK_EVENT_EXIT)
      --depth;
  }
  return deepest;
}

bool starts_address(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  return starts_with(rest, "http://") || starts_with(rest, "https://");
}

std::string protect(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool in_address = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'h' && !in_address) in_address = starts_address(text, i);
    if (std::isspace(static_cast<unsigned char>(c)) || c == '<') in_address = false;
    if (c == '&')
      out += kAmpersand;
    else if (c == '<')
      out += kLessThan;
    else if (in_address && c == '_')
      out += kUnderscore;
    else if (in_address && c == '*')
      out += kAsterisk;
    else
      out += c;
  }
  return out;
}

// The stand-ins (U+E000 + n, n indexing the tables below) back as entities or as the characters
// themselves, in one pass over the page;
// in addresses the converter percent-encoded them.
std::string restore(std::string_view html) {
  static constexpr std::array<std::string_view, 5> kAsText{"&amp;", "&lt;", "&gt;", "_", "*"};
  static constexpr std::array<std::string_view, 5> kInAddress{"&amp;", "%3C", "%3E", "_", "*"};
  static constexpr std::string_view kStandIn = "\xEE\x80";
  static constexpr std::string_view kPercentStandIn = "%EE%80%8";
  std::string out;
  out.reserve(html.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c != '\xEE' && c != '%') continue;
    const std::string_view rest = html.substr(i);
    std::size_t length = 0;
    std::string_view replacement;
    if (starts_with(rest, kStandIn) && rest.size() > 2) {
      const auto index = static_cast<unsigned char>(rest[2]) - 0x80u;
      if (index < kAsText.size()) replacement = kAsText[index], length = 3;
    } else if (starts_with(rest, kPercentStandIn) && rest.size() > kPercentStandIn.size()) {
      const auto index = static_cast<unsigned>(rest[kPercentStandIn.size()] - '0');
      if (index < kInAddress.size()) replacement = kInAddress[index], length = kPercentStandIn.size() + 1;
    }
    if (!length) continue;
    out.append(html, copied, i - copied);
    out += replacement;
    i += length - 1;
    copied = i + 1;
  }
  out.append(html, copied);
  return out;
}

// The converter's output as nodes, or nothing when it failed or the text nests too deeply.
std::optional<Fragment> convert(const std::string& markdown) {
  if (markdown.size() > kMaxMarkdownBytes) {
    log_info("markdown too long, shown as plain text", {{"bytes", markdown.size()}, {"limit", kMaxMarkdownBytes}});
    return std::nullopt;
  }
  register_extensions();
  // Column alignment as style attributes: the align attribute is obsolete in HTML5.
  const int options = CMARK_OPT_HARDBREAKS | CMARK_OPT_TABLE_PREFER_STYLE_ATTRIBUTES;
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(options), cmark_parser_free);
  if (!parser) return std::nullopt;
  // Only tables: the autolink extension also links "www." names, mail addresses and other schemes,
  // and takes a closing ">" into the address; bare addresses are linked afterwards instead.
  if (cmark_syntax_extension* extension = cmark_find_syntax_extension("table"))
    cmark_parser_attach_syntax_extension(parser.get(), extension);
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(cmark_parser_finish(parser.get()), cmark_node_free);
  if (!document) return std::nullopt;
  if (nesting_depth(document.get()) > kMaxNesting) {
    log_info("markdown nested too deeply, shown as plain text", {{"limit", kMaxNesting}});
    return std::nullopt;
  }
  auto restore_in_place = [](std::string& text) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return c == '\xEE' || c == '%'; })) text = restore(text);
  };
  if (auto nodes = nodes_from_markdown_tree(document.get(), restore_in_place)) return nodes;
  // A node kind the tree builder does not know: the converter writes the HTML, read back.
  std::unique_ptr<char, decltype(&free)> rendered(
      cmark_render_html(document.get(), options, cmark_parser_get_syntax_extensions(parser.get())), free);
  if (!rendered) return std::nullopt;
  return parse_fragment(restore(rendered.get()));
}

std::string tokenize_code_markers(std::string_view text, const std::vector<CodeBlock>& blocks) {
  if (blocks.empty()) return std::string(text);
  return replace_markers(text, MarkerKind::code_block, [&](const MarkerMatch& m) -> std::optional<std::string> {
    const auto index = m.index();
    if (!index || *index >= blocks.size()) return std::nullopt;  // stays visible
    return code_token(*index);
  });
}

bool is_fence(std::string_view line, std::string& language) {
  const std::string trimmed = trim(line);
  if (!starts_with(trimmed, "```")) return false;
  language = trim(std::string_view(trimmed).substr(3));
  return true;
}

void add_paragraphs(Fragment& out, std::string_view stretch) {
  const std::string text = trim(stretch);
  if (text.empty()) return;
  for (const std::string& paragraph : split(replace_all(text, "\n\n", "\x1f"), '\x1f')) {
    const std::string body = trim(paragraph);
    if (body.empty()) continue;
    Node p = Node::element("p");
    const auto lines = split(body, '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) p.children.push_back(Node::element("br"));
      p.children.push_back(Node::plain_text(lines[i]));
    }
    out.push_back(std::move(p));
  }
}

}  // namespace

Fragment plain_markdown_fragment(std::string_view text) {
  Fragment out;
  std::string stretch;
  std::optional<CodeBlock> code;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    std::string language;
    if (code) {
      if (trim(line) == "```") {
        out.push_back(code_block_node(*code));
        code.reset();
      } else {
        if (!code->body.empty()) code->body += '\n';
        code->body += line;
      }
    } else if (is_fence(line, language)) {
      add_paragraphs(out, stretch);
      stretch.clear();
      code = CodeBlock{"", language};
    } else {
      stretch += std::string(line) + "\n";
    }
    pos = end + 1;
  }
  if (code) out.push_back(code_block_node(*code));  // an unclosed fence runs to the end
  add_paragraphs(out, stretch);
  return out;
}

Fragment markdown_fragment(std::string_view text, const std::vector<CodeBlock>& code_blocks) {
  const std::string source = unify_line_ends(clean_text(text));
  const bool tokens = !code_blocks.empty() && contains_marker(source, MarkerKind::code_block);
  const std::string prepared = protect(tokens ? tokenize_code_markers(source, code_blocks) : source);

  Fragment fragment;
  if (auto converted = convert(prepared)) {
    fragment = std::move(*converted);
  } else {
    fragment = plain_markdown_fragment(tokens ? tokenize_code_markers(source, code_blocks) : source);
  }
  // Headings are repaired before the message's code blocks go in: a one-line block "# comment" is code.
  if (tokens) {
    repair_headings(fragment);
    expand_code_tokens(fragment, code_blocks);
  }
  tidy_converted(fragment, !tokens);
  return fragment;
}

std::string markdown_plain_text(std::string_view text) {
  register_extensions();
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                     cmark_parser_free);
  if (!parser) return std::string(text);
  if (cmark_syntax_extension* extension = cmark_find_syntax_extension("table"))
    cmark_parser_attach_syntax_extension(parser.get(), extension);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(cmark_parser_finish(parser.get()), cmark_node_free);
  if (!document || nesting_depth(document.get()) > kMaxNesting) return std::string(text);
  std::unique_ptr<char, decltype(&free)> plain(cmark_render_plaintext(document.get(), CMARK_OPT_DEFAULT, 0), free);
  return plain ? std::string(plain.get()) : std::string(text);
}

void warm_markdown_converter() {
  register_extensions();
  convert("warmup\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
}

}  // namespace html

std::string text_to_html(std::string_view text, const std::vector<CodeBlock>& code_blocks) {
  std::string out = html::serialize(html::markdown_fragment(text, code_blocks));
  html::restore_code_tokens_text(out);
  const std::string trimmed = trim(out);
  return trimmed.empty() ? "<p></p>" : out;
}

}  // namespace quillet
