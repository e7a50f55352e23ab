/*
 * Builds one self-contained HTML page from a list of chat messages. render_html resolves the page
 * settings once, writes the head and title block, then hands each message in order to PageWriter,
 * which appends to the same page string. There a message is cut into parts, each part becomes a
 * Fragment, passes rewrite that tree, and finish turns it into text for the role's markup. User
 * text is laid out as plain paragraphs, while other roles go through the Markdown converter. The
 * modern flag chooses between two page layouts, and it must agree between style sheet, header and
 * message markup.
 */
#include "core/render/html/html_renderer.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/render/html/html_blocks.h"
#include "core/render/html/html_passes.h"
#include "core/render/html/html_styles.h"
#include "core/render/html/html_tree.h"
#include "core/render/html/markdown_html.h"
#include "core/render/markdown_renderer.h"
#include "core/render/markers.h"
#include "core/render/render_settings.h"

namespace quillet {

namespace {

using html::escape_attribute;
using html::escape_html;
using html::Fragment;
using html::Node;

// Only user messages are split here. The match is on exact "\n" characters, so line ends have to
// be unified before the search.
constexpr std::string_view kUserPartSeparator = "\n\n---\n\n";
constexpr std::string_view kModernFontStack =
    "'Google Sans Flex','Google Sans','Helvetica Neue',Meiryo,'Yu Gothic','Segoe UI',sans-serif";

// css_class goes into class attributes without escaping, so it has to stay one of the fixed words
// set in role_info. label may hold any text and is escaped in write_part.
struct RoleInfo {
  std::string css_class;
  std::string label;
};

// Maps a role to its CSS class and shown name. An unknown role falls back to the class "message",
// so the role string itself never reaches the markup.
RoleInfo role_info(const Message& message, const RendererExtras& extras) {
  RoleInfo info;
  const std::string& role = message.role;
  if (role == "user")
    info = {"user", "User"};
  else if (role == "assistant")
    info = {"assistant", extras.assistant_label.empty() ? t("role.assistant") : extras.assistant_label};
  else if (role == "system")
    info = {"system", t("role.system")};
  else if (role == "tool")
    info = {"tool", t("role.tool")};
  else if (role == "participant")
    info = {"participant", t("role.participant")};
  else
    info = {"message", "Message"};
  // A display name on the message wins over the default of every role, including the assistant
  // label from the extras.
  if (!message.display_role.empty()) info.label = message.display_role;
  info.label = html::clean_text(info.label);
  return info;
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// Paragraphs split at blank lines, each line break kept as <br>, one paragraph a line in the page.
void append_plain_paragraphs(Fragment& out, std::string_view stretch) {
  // Collects the lines of the current paragraph until flush writes them out. For example
  // "a\nb\n\nc" gives one paragraph with a, a br and b, then a raw newline, then a paragraph with
  // c.
  std::vector<std::string> lines;
  bool first = true;
  auto flush = [&] {
    // Several blank lines in a row call flush repeatedly; this keeps them from producing empty
    // paragraphs.
    if (lines.empty()) return;
    if (!first) out.push_back(Node::raw("\n"));
    first = false;
    Node p = Node::element("p");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) p.children.push_back(Node::element("br"));
      p.children.push_back(Node::plain_text(lines[i]));
    }
    out.push_back(std::move(p));
    lines.clear();
  };
  const std::string text = trim(stretch);
  for (const std::string& line : split(text, '\n')) {
    if (is_blank(line))
      flush();
    else
      lines.push_back(line);
  }
  // No blank line follows the last paragraph, so the loop alone would leave it unwritten.
  flush();
}

// Code and picture markers cut out as blocks; the stretches between them as paragraphs.
Fragment user_pieces(std::string_view text, const std::vector<CodeBlock>& code_blocks,
                     const std::vector<ImageBlock>& image_blocks) {
  // Each kind of marker is searched for only if the message has blocks of that kind. Otherwise the
  // marker stays in the text as ordinary characters.
  std::vector<MarkerMatch> markers;
  if (!code_blocks.empty()) markers = find_markers(text, MarkerKind::code_block);
  if (!image_blocks.empty()) {
    auto images = find_markers(text, MarkerKind::image);
    markers.insert(markers.end(), images.begin(), images.end());
  }
  // The two searches give two separate lists, while the cutting loop below walks the text once
  // from front to back and needs ascending positions.
  std::sort(markers.begin(), markers.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
  Fragment out;
  std::size_t copied = 0;
  for (const MarkerMatch& marker : markers) {
    // Skips a marker that starts inside one already consumed. With copied at 20 and a marker at
    // 15, the unsigned subtraction below would wrap round to a huge length.
    if (marker.begin < copied) continue;
    const std::string_view stretch = text.substr(copied, marker.begin - copied);
    if (!is_blank(stretch)) append_plain_paragraphs(out, stretch);
    const auto index = marker.index();
    if (marker.kind == MarkerKind::code_block && index && *index < code_blocks.size())
      out.push_back(html::code_block_node(code_blocks[*index]));
    else if (marker.kind == MarkerKind::image && index && *index < image_blocks.size())
      out.push_back(html::image_paragraph(image_blocks[*index]));
    // Moves on even when no block was added, so a marker with a missing or out-of-range index
    // disappears from the output.
    copied = marker.end;
  }
  // substr throws when its start lies beyond the end of the text, hence the cap.
  const std::string_view rest = text.substr(std::min(copied, text.size()));
  if (!is_blank(rest)) append_plain_paragraphs(out, rest);
  return out;
}

// Where a one-line text ends in an address after other text: the address's position. The
// address runs to the end without white space and may follow the text directly (Japanese text
// often has no space before it).
std::optional<std::size_t> shared_link_position(std::string_view line) {
  if (line.find('\n') != std::string_view::npos) return std::nullopt;
  // Walks back to the start of the last stretch without white space. The cast matters because
  // isspace is undefined for negative char values, which UTF-8 bytes can give.
  std::size_t run = line.size();
  while (run > 0 && !std::isspace(static_cast<unsigned char>(line[run - 1]))) --run;
  std::size_t at = std::string_view::npos;
  // Takes the earliest scheme in the last stretch that has at least one character after it. For
  // "Look " followed by an address, run stops at 5, the scheme is found at 5, and 5 is returned.
  for (std::string_view scheme : {"http://", "https://"}) {
    const std::size_t found = line.find(scheme, run);
    if (found != std::string_view::npos && found + scheme.size() < line.size()) at = std::min(at, found);
  }
  // An address with nothing before it is not treated as a shared link and takes the ordinary
  // paragraph path.
  if (at == std::string_view::npos || is_blank(line.substr(0, at))) return std::nullopt;
  return at;
}

// The shared-link test needs the trimmed copy, since a trailing line break would make the text
// look like more than one line. Without a link the untrimmed source is used.
Fragment user_fragment(std::string_view text, const std::vector<CodeBlock>& code_blocks,
                       const std::vector<ImageBlock>& image_blocks) {
  const std::string source = unify_line_ends(html::clean_text(text));
  const std::string line = trim(source);
  Fragment out;
  if (auto at = shared_link_position(line)) {
    out = user_pieces(std::string_view(line).substr(0, *at), code_blocks, image_blocks);
    const std::string address = line.substr(*at);
    out.push_back(Node::element("p", {{"class", "shared-link-url"}},
                                {Node::element("a", {{"href", address}}, {Node::plain_text(address)})}));
  } else {
    out = user_pieces(source, code_blocks, image_blocks);
  }
  return out;
}

// Collects the picture sources that group_image_grid must keep out of grids. Blocks without a
// usable source add nothing.
std::set<std::string> chart_sources(const Message& message) {
  std::set<std::string> sources;
  for (const ImageBlock& block : message.image_blocks) {
    if (block.render_as != "chart") continue;
    const std::string source = html::safe_image_source(block);
    if (!source.empty()) sources.insert(html::clean_text(source));
  }
  return sources;
}

// Read once per page and shared by the header and every message, so that the whole page follows
// one style.
struct PageSettings {
  bool modern = true;
  std::string font_stack;
  DisplaySwitches switches;
};

PageSettings read_page_settings(const RendererExtras& extras, const Json& stored) {
  PageSettings settings;
  // The comparison ignores ASCII case, and any value other than "modern" selects the simple page.
  settings.modern = ascii_lower(render_text_setting("HTML_STYLE", "modern", stored)) == "modern";
  // A font stack from the extras counts only for the modern page; the simple page has its own
  // default.
  const std::string default_stack =
      settings.modern ? (extras.html_font_stack.empty() ? std::string(kModernFontStack) : extras.html_font_stack)
                      : std::string(html::kSimpleFontStack);
  settings.font_stack = html::font_stack(render_text_setting("HTML_FONT_FAMILY", "", stored), default_stack);
  settings.switches = read_display_switches(stored);
  return settings;
}

// Holds references to the settings and extras, so both must outlive the writer. It keeps no state
// between messages; the caller decides when a name is hidden.
class PageWriter {
 public:
  PageWriter(const PageSettings& settings, const RendererExtras& extras) : settings_(settings), extras_(extras) {}

  void write_message(const Message& message, bool hide_name, std::string& out) const {
    const RoleInfo role = role_info(message, extras_);
    const std::string text = unify_line_ends(message.text);
    std::vector<std::string> parts;
    // Each part becomes a section of its own under the same role. In "a\n\n---\n\nb" the separator
    // is found at 1, the first part is "a", pos moves to 8 and the last part is "b". A text that
    // ends with the separator still gets a final, empty part.
    if (message.role == "user" && text.find(kUserPartSeparator) != std::string::npos) {
      std::size_t pos = 0, next;
      while ((next = text.find(kUserPartSeparator, pos)) != std::string::npos) {
        parts.push_back(text.substr(pos, next - pos));
        pos = next + kUserPartSeparator.size();
      }
      parts.push_back(text.substr(pos));
    } else {
      parts.push_back(text);
    }
    for (const std::string& part : parts) write_part(message, role, part, hide_name, out);
  }

 private:
  Fragment content(const Message& message, std::string_view part) const {
    Fragment fragment;
    if (message.role == "user") {
      fragment = user_fragment(part, message.code_blocks, message.image_blocks);
      html::replace_product_and_chart_markers(fragment);
    } else {
      // Has to come before the conversion, so that embedded pictures are converted along with the
      // text around them.
      const std::string text = substitute_image_markers(part, message.image_blocks, ImageMarkerMode::embed);
      fragment = html::markdown_fragment(text, message.code_blocks);
      // Before the markers: product cards bring pictures of their own, which stay as they are.
      html::mark_generated_images(fragment, message.image_blocks);
      html::wrap_shop_tiles(fragment);
      html::replace_captions_products_and_charts(fragment);
    }
    // Runs after generated pictures have been marked, because a run of pictures holding a
    // generated one or a chart is not grouped.
    html::group_image_grid(fragment, chart_sources(message));
    return fragment;
  }

  // Takes the fragment by value because the colouring pass changes it. Blank output becomes an
  // empty paragraph, so the surrounding markup always has content.
  std::string finish(Fragment fragment) const {
    if (settings_.modern) {
      html::colour_and_head_code_blocks(fragment);
    }
    std::string out = html::serialize(fragment);
    // Works on the serialized text, which lets it reach tokens inside attribute values as well.
    html::restore_code_tokens_text(out);
    return is_blank(out) ? "<p></p>" : out;
  }

  // Escapes nothing: inner must already be HTML, and plain text such as a label has to be escaped
  // beforehand.
  static std::string div(std::string_view cls, std::string_view inner) {
    return "<div class=\"" + std::string(cls) + "\">" + std::string(inner) + "</div>";
  }

  // A participant's pictures shown apart (grouped as a grid), with the text in a bubble below.
  std::string participant_with_pictures(const Message& message, std::string_view part) const {
    // Shows all pictures of the message, whether or not the part has markers for them. They appear
    // once because participant messages are never split into parts.
    Fragment pictures;
    for (const ImageBlock& block : message.image_blocks) pictures.push_back(html::image_paragraph(block));
    html::group_image_grid(pictures, chart_sources(message));
    std::string out = div("content prose", finish(std::move(pictures)));
    // The pictures already stand above, so their markers are removed from the text. If only white
    // space is left, no bubble is written.
    const std::string rest = replace_markers(part, MarkerKind::image, [](const MarkerMatch&) { return std::string(); });
    if (!is_blank(rest)) {
      Fragment text = html::markdown_fragment(rest, message.code_blocks);
      html::apply_captions(text);
      out += div("bubble", div("content prose", finish(std::move(text))));
    }
    return out;
  }

  void write_part(const Message& message, const RoleInfo& role, std::string_view part, bool hide_name,
                  std::string& out) const {
    const std::string label = escape_html(role.label);
    // The simple page uses the same div structure for every role; only the class and the name
    // differ.
    if (!settings_.modern) {
      out += "<div class=\"msg " + role.css_class + "\">";
      if (!hide_name) out += div("role", label);
      out += div("content", finish(content(message, part))) + "</div>";
      return;
    }
    if (role.css_class == "assistant") {
      out +=
          "<section class=\"msg assistant\"><div class=\"assistant-head\"><span class=\"assistant-glyph\" "
          "aria-hidden=\"true\"></span><span class=\"role\">" +
          label + "</span></div>" + div("content prose", finish(content(message, part))) + "</section>";
    } else if (role.css_class == "system") {
      // System messages show no name on the modern page, so the label goes unused here.
      out += "<section class=\"msg system\">" + div("content prose", finish(content(message, part))) + "</section>";
    } else if (role.css_class == "user") {
      out += "<section class=\"msg user\">" + div("role user-label", label) +
             div("bubble", div("content prose", finish(content(message, part)))) + "</section>";
    } else if (role.css_class == "participant") {
      out +=
          std::string("<section class=\"msg participant") + (message.attachment_only ? " attachment-only" : "") + "\">";
      if (!hide_name) out += div("role participant-label", label);
      // Tested before the picture check, so an attachment-only message goes through content
      // without a bubble even when it has pictures.
      if (message.attachment_only)
        out += div("content prose", finish(content(message, part)));
      else if (!message.image_blocks.empty())
        out += participant_with_pictures(message, part);
      else
        out += div("bubble", div("content prose", finish(content(message, part))));
      out += "</section>";
    } else {
      // Reached by tool messages and unknown roles, whose name stands inside the bubble.
      out += "<section class=\"msg " + role.css_class + "\">" +
             div("bubble", div("role", label) + div("content prose", finish(content(message, part)))) + "</section>";
    }
  }

  const PageSettings& settings_;
  const RendererExtras& extras_;
};

// Expects text that is already cleaned and does the escaping itself. Each switched-on item becomes
// one line, joined by br; with nothing to show the result is empty.
std::string metadata(const PageSettings& settings, const std::string& url, const std::string& ts,
                     const std::optional<std::string>& tags, bool is_temporary_chat) {
  std::vector<std::string> parts;
  if (settings.switches.timestamp) parts.push_back(escape_html(t("meta.saved_at")) + " " + escape_html(ts));
  if (settings.switches.url) {
    std::string shown;
    // Only a web address of a chat that is not temporary becomes a link. In the other cases
    // address_display supplies the text, shown without a link.
    if (url.empty() || is_temporary_chat || !html::is_web_address(url))
      shown = escape_html(address_display(url, is_temporary_chat));
    else
      shown = "<a href=\"" + escape_attribute(url) + "\">" + escape_html(url) + "</a>";
    parts.push_back(escape_html(t("meta.url")) + " " + shown);
  }
  if (settings.switches.tags && tags && !is_blank(*tags))
    parts.push_back(escape_html(t("meta.tags")) + " " + escape_html(*tags));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "<br>" : "") + parts[i];
  return out;
}

}  // namespace

std::string render_html(const std::string& title, const std::string& url, const std::string& ts,
                        const std::vector<Message>& messages, const std::optional<std::string>& tags,
                        bool is_temporary_chat, const RendererExtras& extras, const Json& settings) {
  const ScopedLanguage language(get_lang());  // one language for the page, decided once
  const PageSettings page_settings = read_page_settings(extras, settings);
  // Cleaned and escaped once, then used both in the title element and in the visible heading.
  const std::string clean_title = escape_html(html::clean_text(title));
  const std::optional<std::string> clean_tags = tags ? std::optional(html::clean_text(*tags)) : std::nullopt;
  const std::string meta =
      metadata(page_settings, html::clean_text(url), html::clean_text(ts), clean_tags, is_temporary_chat);

  std::string page =
      "<!DOCTYPE html><html lang=\"" + escape_attribute(get_lang()) + "\"><head><meta charset=\"utf-8\">";
  if (page_settings.modern) page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  page += "<title>" + clean_title + "</title><style>";
  page += page_settings.modern ? html::modern_stylesheet(page_settings.font_stack, extras.html_assistant_glyph_css)
                               : html::simple_stylesheet(page_settings.font_stack);
  page += "</style></head><body><div class=\"container\">";
  if (page_settings.modern)
    page += "<header class=\"page-header\"><h1>" + clean_title + "</h1><div class=\"meta\">" + meta +
            "</div></header><main class=\"conversation\">";
  else
    page += "<h1>" + clean_title + "</h1><div class=\"meta\">" + meta + "</div>";

  const PageWriter writer(page_settings, extras);
  std::string previous_participant;
  bool previous_was_participant = false;
  for (const Message& message : messages) {
    const bool participant = message.role == "participant";
    const std::string label = participant ? role_info(message, extras).label : "";
    // Hides the name when the same participant speaks again directly. For A, A, user, A the second
    // A is hidden and the last one shown. The flag is needed besides the label, since other roles
    // store an empty label that could equal a participant's empty one.
    const bool hide_name = participant && previous_was_participant && label == previous_participant;
    writer.write_message(message, hide_name, page);
    previous_was_participant = participant;
    previous_participant = label;
  }
  if (page_settings.modern) page += "</main>";
  page += "</div></body></html>";
  return page;
}

// Moves the extras into the returned callable, which therefore owns them and can be called after
// the caller's copy is gone. Settings arrive anew with each call.
TextRenderer make_html_renderer(RendererExtras extras) {
  return [extras = std::move(extras)](const std::string& title, const std::string& url, const std::string& ts,
                                      const std::vector<Message>& messages, const std::optional<std::string>& tags,
                                      bool is_temporary_chat, const Json& settings) {
    return render_html(title, url, ts, messages, tags, is_temporary_chat, extras, settings);
  };
}

}  // namespace quillet
