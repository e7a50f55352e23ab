/*
 * Rewrites a parsed HTML fragment in place, pass by pass: code tokens become code blocks, markers
 * become captions, cards and charts, and pictures, links, tables and headings are tidied. The
 * passes share two walkers, `for_each_list` and `replace_in_list`, and talk to each other through
 * the classes they leave on nodes. `is_own_block` keeps most rewrites out of finished blocks.
 * Order counts: `mark_generated_images` must run before `group_image_grid`, which reads its class,
 * and a picture wrapped by `wrap_shop_tiles` no longer counts as a lone picture for the grid. Text
 * nodes hold escaped HTML, while attribute values are plain.
 */
#include "core/render/html/html_passes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <optional>

#include "common/text.h"
#include "core/render/highlight.h"
#include "core/render/html/html_blocks.h"
#include "core/render/markers.h"

namespace quillet::html {

namespace {

// The first character lies in the private use area, which ordinary text hardly ever holds and
// which `clean_text` lets through. `code_token` writes this form and `find_token` reads it, so
// both must change together.
constexpr std::string_view kTokenOpen = "\xEE\x81\x88QUILLETCBTOKEN";  // U+E048 + name
constexpr std::string_view kTokenClose = "\xEE\x81\x89";               // U+E049

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Paragraphs and headings are in the list although they are drawn as blocks: what matters is that
// HTML allows no block inside them, so one found there has to be lifted out.
bool is_inline_container(const Node& node) {
  return node.kind == Node::Kind::element &&
         one_of(node.name, {"p",   "h1", "h2", "h3", "h4",  "h5",  "h6",    "span", "a", "em",   "strong", "code",
                            "del", "s",  "b",  "i",  "sup", "sub", "small", "mark", "q", "abbr", "label"});
}

// Compares with the start of the whole attribute, so a class is only seen when it stands first.
// Code that builds our blocks must write the identifying class before others.
bool has_class_prefix(const Node& node, std::string_view prefix) {
  const std::string* cls = node.attr("class");
  return cls && starts_with(*cls, prefix);
}

// Blocks we write ourselves: never descended into by the rewrites of Markdown output.
bool is_own_block(const Node& node) {
  if (node.kind != Node::Kind::element) return false;
  if (node.name == "pre") return true;
  // Every pass asks this of every element: most have no class, or one not starting like ours.
  const std::string* cls = node.attrs.empty() ? nullptr : node.attr("class");
  // Only the letters that begin our prefixes pass: 'q' for `quillet-` and 'c' for `codewrap`. A
  // new block class with another first letter would have to be added here as well as below.
  if (!cls || cls->empty() || ((*cls)[0] != 'q' && (*cls)[0] != 'c')) return false;
  return has_class_prefix(node, "quillet-prod") || has_class_prefix(node, "quillet-chart") ||
         has_class_prefix(node, "quillet-img-grid") || has_class_prefix(node, "codewrap");
}

bool is_block(const Node& node) {
  if (node.kind != Node::Kind::element) return false;
  // The test for our own blocks comes first because a product card may be an `a`, which the list
  // of names would not count as a block.
  return is_own_block(node) || one_of(node.name, {"div", "table", "ul", "ol", "blockquote", "section", "hr", "h1", "h2",
                                                  "h3", "h4", "h5", "h6", "p", "figure", "dl", "header", "main"});
}

bool is_blank_or_break(const Node& node) { return node.is_blank_text() || node.is_element("br"); }

bool has_content(const Node& node) {
  return std::any_of(node.children.begin(), node.children.end(),
                     [](const Node& child) { return !is_blank_or_break(child); });
}

// Calls `visit` on every list of children, depth first, skipping the subtrees `skip` names.
template <typename Visit, typename Skip>
void for_each_list(std::vector<Node>& nodes, const Visit& visit, const Skip& skip) {
  // Child lists are finished before `visit` sees the list that holds them, so `visit` may rebuild
  // its list freely, and nodes it inserts are not walked in the same pass. A skipped node is still
  // seen as a member of its parent's list; only its children are left out.
  for (Node& node : nodes)
    if (node.kind == Node::Kind::element && !skip(node)) for_each_list(node.children, visit, skip);
  visit(nodes);
}

// Replaces the nodes of `list` for which `replace` answers pieces; the list is rebuilt only when
// some node is replaced.
template <typename Replace>
void replace_in_list(std::vector<Node>& list, const Replace& replace) {
  std::vector<Node> out;
  bool changed = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // No value leaves the node alone, while an empty list of pieces removes it. The pieces
    // themselves are not offered to `replace` again.
    if (std::optional<std::vector<Node>> pieces = replace(list[i])) {
      if (!changed) {  // the nodes before the first replaced one move over once
        changed = true;
        out.reserve(list.size() + pieces->size());
        for (std::size_t k = 0; k < i; ++k) out.push_back(std::move(list[k]));
      }
      for (Node& piece : *pieces) out.push_back(std::move(piece));
    } else if (changed) {
      // Once a node has been replaced, the later ones must move over as well, since `out` takes
      // the place of the list at the end.
      out.push_back(std::move(list[i]));
    }
  }
  if (changed) list = std::move(out);
}

// Replaces text nodes for which `split` answers pieces (outside skipped subtrees).
template <typename Split, typename Skip>
void split_text_nodes(std::vector<Node>& nodes, const Split& split, const Skip& skip) {
  for_each_list(
      nodes,
      [&](std::vector<Node>& list) {
        replace_in_list(list, [&](const Node& node) -> std::optional<std::vector<Node>> {
          if (node.kind != Node::Kind::text) return std::nullopt;
          return split(node);
        });
      },
      skip);
}

// A half-open range covering both the opening and closing marks, in positions of the searched
// text. The index is only parsed, not compared with the number of blocks.
struct TokenHit {
  std::size_t begin, end, index;
};

std::optional<TokenHit> find_token(std::string_view text, std::size_t from) {
  std::size_t pos = from;
  while ((pos = text.find(kTokenOpen, pos)) != std::string_view::npos) {
    std::size_t digits = pos + kTokenOpen.size();
    std::size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::size_t index = 0;
    auto [ptr, ec] = std::from_chars(text.data() + digits, text.data() + end, index);
    // Accepts a token only with at least one digit, a number that fits `std::size_t` and the
    // closing mark straight after it. Anything else is stepped over, and the search goes on behind
    // the opening mark.
    if (end > digits && ec == std::errc() && ptr == text.data() + end &&
        text.substr(end, kTokenClose.size()) == kTokenClose)
      return TokenHit{pos, end + kTokenClose.size(), index};
    pos += kTokenOpen.size();
  }
  return std::nullopt;
}

// Removes white space and `br` from the chosen ends, as a break next to a lifted block would show
// as an empty line.
void trim_breaks(std::vector<Node>& children, bool front, bool back) {
  if (front)
    while (!children.empty() && is_blank_or_break(children.front())) children.erase(children.begin());
  if (back)
    while (!children.empty() && is_blank_or_break(children.back())) children.pop_back();
}

bool holds_block(const Node& node) {
  return is_inline_container(node) && std::any_of(node.children.begin(), node.children.end(), is_block);
}

// An inline container holding blocks, cut into its inline stretches (each a copy of the container)
// and the blocks between them, appended to `out`.
void split_around_blocks(Node node, std::vector<Node>& out) {
  // Output of earlier nodes may already be in `out`. Comparing with this size tells whether this
  // node has added anything, and so whether a stretch follows a block. For example, a `p` holding
  // "a", `br`, `div`, "b" becomes `p` "a", `div`, `p` "b": the break is trimmed as it stands
  // before the block.
  const std::size_t start = out.size();
  Node shell = Node::element(node.name, node.attrs);
  Node half = shell;
  auto flush = [&](bool before_block) {
    trim_breaks(half.children, out.size() > start, before_block);
    // A stretch with nothing but white space and breaks is dropped, so a block at the very start
    // or end leaves no empty container behind. `half` is refilled from `shell` either way, as it
    // may have been moved from.
    if (has_content(half)) out.push_back(std::move(half));
    half = shell;
  };
  for (Node& child : node.children) {
    if (is_block(child)) {
      flush(true);
      out.push_back(std::move(child));
    } else {
      half.children.push_back(std::move(child));
    }
  }
  flush(false);
}

// Lifts blocks out of inline containers, depth first; lists without such a container stay as
// they are.
void lift_in_place(std::vector<Node>& nodes) {
  bool any_split = false;
  for (Node& node : nodes) {
    if (node.kind != Node::Kind::element || is_own_block(node)) continue;
    // Children go first because a block climbs one level at a time. With `p` › `em` › `div`, the
    // `div` first leaves the `em` and lands in the `p`; only then does `holds_block` see it there
    // and split the `p` too.
    lift_in_place(node.children);
    any_split = any_split || holds_block(node);
  }
  if (!any_split) return;
  std::vector<Node> out;
  out.reserve(nodes.size() + 2);
  for (Node& node : nodes) {
    // Our own blocks are excluded again here: a product card that is an `a` holds `div` elements
    // by design and would otherwise be torn apart.
    if (node.kind == Node::Kind::element && !is_own_block(node) && holds_block(node))
      split_around_blocks(std::move(node), out);
    else
      out.push_back(std::move(node));
  }
  nodes = std::move(out);
}

bool skip_code(const Node& node) { return node.name == "pre" || node.name == "code" || is_own_block(node); }

// The first class with the prefix counts, and 9 is the length of "language-". A bare "language-"
// gives "", the same as no class at all.
std::string language_of(const Node& code) {
  const std::string* cls = code.attr("class");
  if (!cls) return "";
  for (const std::string& one : split(*cls, ' '))
    if (starts_with(one, "language-")) return one.substr(9);
  return "";
}

// Unlike `language_of`, this is also true for a bare "language-". Such a block is still offered to
// the highlighter, which may guess the language, but gets no header.
bool has_language_class(const Node& code) {
  const std::string* cls = code.attr("class");
  if (!cls) return false;
  for (const std::string& one : split(*cls, ' '))
    if (starts_with(one, "language-")) return true;
  return false;
}

// Null when the `pre` holds anything besides one `code` and white space. The pointer refers into
// the node's own child list, so it dies as soon as the node is replaced.
Node* code_child(Node& pre) {
  Node* found = nullptr;
  for (Node& child : pre.children) {
    if (child.is_blank_text()) continue;
    if (!child.is_element("code") || found) return nullptr;
    found = &child;
  }
  return found;
}

// A picture inside a link or next to text does not count, so such paragraphs never become grid
// tiles.
Node* lone_picture(Node& paragraph) {
  if (!paragraph.is_element("p")) return nullptr;
  Node* found = nullptr;
  for (Node& child : paragraph.children) {
    if (child.is_blank_text()) continue;
    if (!child.is_element("img") || found) return nullptr;
    found = &child;
  }
  return found;
}

std::size_t count_images(const std::vector<Node>& nodes) {
  std::size_t n = 0;
  for (const Node& node : nodes) {
    if (node.is_element("img")) ++n;
    n += count_images(node.children);
  }
  return n;
}

// Depth first in document order, so the first picture with exactly this source is found.
Node* find_image_with_source(std::vector<Node>& nodes, const std::string& source) {
  for (Node& node : nodes) {
    if (node.is_element("img")) {
      const std::string* src = node.attr("src");
      if (src && *src == source) return &node;
    }
    if (Node* found = find_image_with_source(node.children, source)) return found;
  }
  return nullptr;
}

// Any kind other than products is read as a chart. Captions must be dealt with by the caller, as
// both callers do.
Fragment marker_replacement_nodes(const MarkerMatch& match) {
  if (match.kind == MarkerKind::products) return products_nodes(decode_products_payload(match.argument));
  return chart_nodes(decode_chart_payload(match.argument));
}

// The one marker of `kind` that makes up the whole (trimmed) text, if any.
std::optional<MarkerMatch> sole_marker(std::string_view text, MarkerKind kind) {
  const std::size_t b = text.find_first_not_of(" \t\r\n\f");
  if (b == std::string_view::npos) return std::nullopt;
  const std::size_t e = text.find_last_not_of(" \t\r\n\f") + 1;
  auto found = find_markers(text.substr(b, e - b), kind);
  // Positions are relative to the trimmed piece, so the marker has to run from 0 to `e - b`. Two
  // markers, or a marker with words around it, are left to `text_replacement`.
  if (found.size() != 1 || found.front().begin != 0 || found.front().end != e - b) return std::nullopt;
  return found.front();
}

// Null when there is an element or a second non-blank text, so a marker beside bold text or a
// break is handled as running text.
const Node* sole_text_child(const Node& node) {
  const Node* found = nullptr;
  for (const Node& child : node.children) {
    if (child.is_blank_text()) continue;
    if (child.kind != Node::Kind::text || found) return nullptr;
    found = &child;
  }
  return found;
}

// Chooses which markers one walk replaces, so that captions and blocks can be done apart or
// together.
struct MarkerKinds {
  bool captions;
  bool blocks;  // product cards and charts
};

// Always answers a value: an empty caption gives an empty list, which removes the marker. The
// argument was cut from a text node and is therefore already escaped.
std::optional<std::vector<Node>> caption_nodes(std::string_view argument, const char* tag) {
  std::vector<Node> pieces;
  const std::string caption = trim(argument);
  if (!caption.empty()) pieces.push_back(Node::element(tag, {{"class", "img-source"}}, {Node::escaped_text(caption)}));
  return pieces;
}

// A paragraph made of one marker alone is replaced whole, even when the marker renders as nothing.
std::optional<std::vector<Node>> paragraph_replacement(const Node& node, MarkerKinds kinds) {
  if (!node.is_element("p")) return std::nullopt;
  const Node* text = sole_text_child(node);
  if (!text) return std::nullopt;
  if (kinds.captions)
    if (auto marker = sole_marker(text->text, MarkerKind::caption)) return caption_nodes(marker->argument, "p");
  if (kinds.blocks)
    for (MarkerKind kind : {MarkerKind::products, MarkerKind::chart})
      if (auto marker = sole_marker(text->text, kind)) return marker_replacement_nodes(*marker);
  return std::nullopt;
}

// Markers inside running text replaced at their place; where two overlap, the earlier one wins.
std::optional<std::vector<Node>> text_replacement(const Node& node, MarkerKinds kinds) {
  // Most text has no "[[", and this test spares it the marker searches below.
  if (node.kind != Node::Kind::text || node.text.find("[[") == std::string::npos) return std::nullopt;
  std::vector<MarkerMatch> markers;
  auto add = [&](MarkerKind kind) {
    auto found = find_markers(node.text, kind);
    markers.insert(markers.end(), found.begin(), found.end());
  };
  if (kinds.captions) add(MarkerKind::caption);
  if (kinds.blocks) {
    add(MarkerKind::products);
    add(MarkerKind::chart);
  }
  if (markers.empty()) return std::nullopt;
  // For markers starting at the same place, the stable sort keeps the order in which they were
  // added: captions, then products, then charts. The loop below then takes the first of them.
  std::stable_sort(markers.begin(), markers.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
  std::vector<Node> pieces;
  std::size_t copied = 0;
  for (const MarkerMatch& m : markers) {
    // Starts inside a marker that has already been replaced, so it is dropped along with the text
    // that one covered.
    if (m.begin < copied) continue;
    if (m.begin > copied) pieces.push_back(Node::escaped_text(node.text.substr(copied, m.begin - copied)));
    // Within running text a caption must be a `span`, as a paragraph may not hold another one. A
    // caption standing alone is given a `p` by `paragraph_replacement`.
    auto replacement = m.kind == MarkerKind::caption ? *caption_nodes(m.argument, "span") : marker_replacement_nodes(m);
    for (Node& piece : replacement) pieces.push_back(std::move(piece));
    copied = m.end;
  }
  if (copied < node.text.size()) pieces.push_back(Node::escaped_text(node.text.substr(copied)));
  return pieces;
}

// One walk for all marker kinds: paragraphs before their contents, so that a paragraph holding a
// marker alone goes as a whole; running text after its children.
void rewrite_markers(std::vector<Node>& list, MarkerKinds kinds) {
  replace_in_list(list, [&](const Node& node) { return paragraph_replacement(node, kinds); });
  // Cards and charts put in by the line above are not entered, since `skip_code` includes our own
  // blocks.
  for (Node& node : list)
    if (node.kind == Node::Kind::element && !skip_code(node)) rewrite_markers(node.children, kinds);
  replace_in_list(list, [&](const Node& node) { return text_replacement(node, kinds); });
}

// A `pre` › `code` with a language class, coloured by the highlighter (`pre class="pyg"`).
void colour_block(Node& node) {
  // The `pyg` class marks a block whose content is already highlighter markup. Colouring it again
  // would lose nothing but time at best, so it is left as it is.
  if (!node.is_element("pre") || node.has_class("pyg")) return;
  Node* code = code_child(node);
  if (!code || !has_language_class(*code)) return;
  // The tree holds escaped text but the highlighter expects plain code; without unescaping, "&lt;"
  // would be coloured as four characters of source.
  auto coloured = highlight_code_html(unescape_html(escaped_text_content(*code)), language_of(*code));
  if (!coloured) return;
  node.add_class("pyg");
  // The result is finished HTML with its own spans, so it goes in as raw markup. The `code`
  // element keeps its language class, which `head_block` still needs.
  code->children = {Node::raw(std::move(*coloured))};
}

// A `pre` › `code` with a language, wrapped with a header naming it.
void head_block(Node& node) {
  if (!node.is_element("pre")) return;
  Node* code = code_child(node);
  if (!code) return;
  const std::string language = language_of(*code);
  if (language.empty()) return;
  Node header = Node::element("div", {{"class", "codelang"}}, {Node::plain_text(code_language_display_name(language))});
  // The `pre` moves into the wrapper, which then takes its place in the list. From here on the
  // node is a `div`, and `code` no longer points to anything usable.
  node = Node::element("div", {{"class", "codewrap"}}, {std::move(header), std::move(node)});
}

// A `pre` › `code` holding one line of "#".."######", white space and text becomes that heading.
bool repair_heading(Node& node) {
  if (!node.is_element("pre")) return false;
  Node* code = code_child(node);
  if (!code) return false;
  // The text stays escaped all the way, which is why the heading is built with `escaped_text`.
  std::string text = escaped_text_content(*code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.find('\n') != std::string::npos) return false;
  std::size_t level = 0;
  while (level < text.size() && text[level] == '#') ++level;
  // "## Title" gives level 2 and becomes an `h2` with "Title". Seven signs, or a word directly
  // after the signs as in "#tag", leave the block as code.
  if (level < 1 || level > 6 || level >= text.size() || (text[level] != ' ' && text[level] != '\t')) return false;
  const std::string heading = trim(std::string_view(text).substr(level));
  if (heading.empty()) return false;
  node = Node::element("h" + std::to_string(level), {}, {Node::escaped_text(heading)});
  return true;
}

bool skips_links(const Node& n) { return one_of(n.name, {"a", "code", "pre", "style", "script"}) || is_own_block(n); }

// A text node cut around the http(s) addresses in it, each address a link; nothing without one.
std::optional<std::vector<Node>> link_pieces(const Node& text_node) {
  static constexpr std::string_view kTrailing = ".,;:!?)]}";
  if (text_node.kind != Node::Kind::text) return std::nullopt;
  const std::string& text = text_node.text;
  if (text.find("http") == std::string::npos) return std::nullopt;
  std::vector<Node> pieces;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find("http", pos);
    if (start == std::string::npos) break;
    std::string_view rest = std::string_view(text).substr(start);
    // The length of the scheme, or 0 when the "http" found is just part of a word. Only lower-case
    // schemes match.
    const std::size_t scheme = starts_with(rest, "https://") ? 8 : starts_with(rest, "http://") ? 7 : 0;
    if (!scheme) {
      pos = start + 4;
      continue;
    }
    std::size_t end = start + scheme;
    // The text is escaped, so quotes and angle brackets that end an address appear as entities. An
    // escaped ampersand is not among them, as it commonly joins query parameters.
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '<') {
      std::string_view tail = std::string_view(text).substr(end);
      if (starts_with(tail, "&quot;") || starts_with(tail, "&lt;") || starts_with(tail, "&gt;")) break;
      ++end;
    }
    while (end > start + scheme && kTrailing.find(text[end - 1]) != std::string_view::npos) --end;
    // Nothing but the scheme is left once punctuation has been cut from the end, so it stays text.
    // `copied` does not move, and the characters join the next piece.
    if (end == start + scheme) {
      pos = end;
      continue;
    }
    if (start > copied) pieces.push_back(Node::escaped_text(text.substr(copied, start - copied)));
    const std::string shown = text.substr(start, end - start);
    // The attribute takes the plain address while the visible text stays escaped, so "&amp;" is
    // turned back for the `href` only.
    pieces.push_back(Node::element("a", {{"href", unescape_html(shown)}}, {Node::escaped_text(shown)}));
    copied = pos = end;
  }
  if (pieces.empty()) return std::nullopt;
  if (copied < text.size()) pieces.push_back(Node::escaped_text(text.substr(copied)));
  return pieces;
}

// Applies to paragraphs, list items and table cells, where a break at the very end would only add
// an empty line.
void drop_trailing(Node& node) {
  if (node.kind != Node::Kind::element || !one_of(node.name, {"p", "li", "td", "th"})) return;
  std::size_t keep = node.children.size();
  bool any_break = false;
  while (keep > 0 && is_blank_or_break(node.children[keep - 1])) {
    any_break = any_break || node.children[keep - 1].is_element("br");
    --keep;
  }
  // White space at the end is cut only together with a `br`; without one the children stay
  // untouched.
  if (any_break) node.children.resize(keep);
}

// Children first, as each of the rewrites would walk on its own; `linking` and `wrapping` say
// whether this list lies outside the subtrees the link and table rewrites leave alone.
void tidy_list(std::vector<Node>& list, bool headings, bool linking, bool wrapping) {
  // Both flags can only turn from true to false on the way down. A table inside another table is
  // therefore not wrapped, and text anywhere below a link gets no second link.
  for (Node& node : list)
    if (node.kind == Node::Kind::element && node.name != "pre")
      tidy_list(node.children, headings, linking && !skips_links(node),
                wrapping && node.name != "table" && !is_own_block(node));
  // A repaired heading was a `pre` during the walk above, so its text has not been searched for
  // addresses. That is made up for here.
  if (headings)
    for (Node& node : list)
      if (repair_heading(node) && linking) replace_in_list(node.children, link_pieces);
  if (linking) replace_in_list(list, link_pieces);
  for (Node& node : list) {
    drop_trailing(node);
    // Comes after the children and after `drop_trailing`, so the new wrapper is not walked again
    // in this pass.
    if (wrapping && node.is_element("table")) node = Node::element("div", {{"class", "table-wrap"}}, {std::move(node)});
  }
}

}  // namespace

std::string code_token(std::size_t index) {
  return std::string(kTokenOpen) + std::to_string(index) + std::string(kTokenClose);
}

// Works in two steps, then lifts. Tokens alone in a `pre` go first, because the second step does
// not look inside `pre`. For the same reason, code that happens to contain token text is not
// expanded again.
void expand_code_tokens(Fragment& fragment, const std::vector<CodeBlock>& blocks) {
  // A line indented as code inside a list holds the token alone: that block is the code block.
  for_each_list(
      fragment,
      [&](std::vector<Node>& list) {
        for (Node& node : list) {
          if (!node.is_element("pre")) continue;
          Node* code = code_child(node);
          if (!code) continue;
          const std::string text = trim(escaped_text_content(*code));
          auto hit = find_token(text, 0);
          // The token must be the whole trimmed content and name an existing block; otherwise the
          // `pre` remains ordinary code.
          if (hit && hit->begin == 0 && hit->end == text.size() && hit->index < blocks.size())
            node = code_block_node(blocks[hit->index]);
        }
      },
      [](const Node& n) { return n.name == "pre"; });

  split_text_nodes(
      fragment,
      [&](const Node& text_node) -> std::optional<std::vector<Node>> {
        const std::string& text = text_node.text;
        if (text.find(kTokenOpen) == std::string::npos) return std::nullopt;
        std::vector<Node> pieces;
        std::size_t copied = 0;
        std::size_t from = 0;
        while (auto hit = find_token(text, from)) {
          from = hit->end;
          // An index beyond the list leaves the token in the text. The search has moved on, but
          // `copied` has not, so the token is carried along with the next stretch of text.
          if (hit->index >= blocks.size()) continue;
          if (hit->begin > copied) pieces.push_back(Node::escaped_text(text.substr(copied, hit->begin - copied)));
          pieces.push_back(code_block_node(blocks[hit->index]));
          copied = hit->end;
        }
        // `copied` moves only when a block was put in, and then to a position above 0, so 0 means
        // that nothing was replaced.
        if (copied == 0) return std::nullopt;
        if (copied < text.size()) pieces.push_back(Node::escaped_text(text.substr(copied)));
        return pieces;
      },
      [](const Node& n) { return n.name == "pre" || is_own_block(n); });
  // A token usually sat inside a paragraph, which now holds a `pre`; lifting splits the paragraph
  // around it.
  lift_blocks(fragment);
}

// Works on finished HTML as a string, for tokens that were not expanded. Index 3 comes out as
// "[[QUILLET_CODE_BLOCK_3]]", with no check against the number of blocks.
void restore_code_tokens_text(std::string& html) {
  if (html.find(kTokenOpen) == std::string::npos) return;
  std::string out;
  out.reserve(html.size());
  std::size_t copied = 0;
  std::size_t from = 0;
  while (auto hit = find_token(html, from)) {
    out.append(html, copied, hit->begin - copied);
    out += "[[QUILLET_CODE_BLOCK_" + std::to_string(hit->index) + "]]";
    copied = from = hit->end;
  }
  out.append(html, copied);
  html = std::move(out);
}

void lift_blocks(Fragment& fragment) { lift_in_place(fragment); }

void repair_headings(Fragment& fragment) {
  for_each_list(
      fragment,
      [](std::vector<Node>& list) {
        for (Node& node : list) repair_heading(node);
      },
      [](const Node& n) { return n.name == "pre"; });
}

void link_bare_addresses(Fragment& fragment) { split_text_nodes(fragment, link_pieces, skips_links); }

void drop_trailing_breaks(Fragment& fragment) {
  for_each_list(
      fragment,
      [](std::vector<Node>& list) {
        for (Node& node : list) drop_trailing(node);
      },
      [](const Node& n) { return n.name == "pre"; });
}

// The fragment itself lies outside any link or table, so both flags start as true.
void tidy_converted(Fragment& fragment, bool headings) { tidy_list(fragment, headings, true, true); }

void mark_generated_images(Fragment& fragment, const std::vector<ImageBlock>& blocks) {
  for (const ImageBlock& block : blocks) {
    if (!block.gen) continue;
    const std::string source = safe_image_source(block);
    if (source.empty()) continue;
    // The source is compared in its cleaned form because `image_paragraph` writes it that way.
    // Only the first picture with that source gets the class.
    if (Node* img = find_image_with_source(fragment, clean_text(source))) img->add_class("quillet-gen-image");
  }
}

void wrap_shop_tiles(Fragment& fragment) {
  std::function<void(std::vector<Node>&, bool)> walk = [&](std::vector<Node>& list, bool inside_tile) {
    for (Node& node : list) {
      if (node.kind != Node::Kind::element) continue;
      // The flag is true only for direct children of a `shop-tile` span, which keeps a second run
      // from wrapping the same picture twice.
      if (node.is_element("img") && !inside_tile) {
        const std::string* src = node.attr("src");
        if (src && is_shopping_thumbnail(*src))
          node = Node::element("span", {{"class", "shop-tile"}}, {std::move(node)});
        continue;
      }
      // The walk also enters our own blocks, so thumbnails inside product cards are wrapped too.
      walk(node.children, node.is_element("span") && node.has_class("shop-tile"));
    }
  };
  walk(fragment, false);
}

void apply_captions(Fragment& fragment) { rewrite_markers(fragment, {true, false}); }

void replace_product_and_chart_markers(Fragment& fragment) {
  rewrite_markers(fragment, {false, true});
  // Cards and charts that replaced part of a paragraph's text are blocks within it, and have to be
  // lifted out.
  lift_blocks(fragment);
}

void replace_captions_products_and_charts(Fragment& fragment) {
  rewrite_markers(fragment, {true, true});
  lift_blocks(fragment);
}

void group_image_grid(Fragment& fragment, const std::set<std::string>& chart_sources) {
  // With fewer than two pictures in the whole fragment no run is possible, so the walk is spared.
  if (count_images(fragment) < 2) return;
  auto excluded = [&](const Node& img) {
    const std::string* src = img.attr("src");
    return img.has_class("quillet-gen-image") || (src && chart_sources.count(*src));
  };
  for_each_list(
      fragment,
      [&](std::vector<Node>& list) {
        std::size_t pictures = 0;
        for (Node& node : list) pictures += lone_picture(node) ? 1 : 0;
        if (pictures < 2) return;  // no run to group: the list stays as it is
        std::vector<Node> out;
        std::size_t i = 0;
        while (i < list.size()) {
          // Collect a run of lone-picture paragraphs, allowing white space between them.
          std::vector<std::size_t> run;
          std::size_t j = i;
          while (j < list.size()) {
            // White space counts only after a first picture. A run therefore begins exactly at
            // `i`, which the copying below relies on.
            if (list[j].is_blank_text() && !run.empty()) {
              ++j;
              continue;
            }
            if (!lone_picture(list[j])) break;
            run.push_back(j);
            ++j;
          }
          bool grid = run.size() >= 2;
          for (std::size_t k : run) grid = grid && !excluded(*lone_picture(list[k]));
          if (!grid) {  // a run with a generated or chart picture stays as it is, whole
            // The whole run moves at once. If only the first of three pictures is a generated one,
            // moving it alone would let the other two form a grid on the next turn. Without a run
            // of two, just the node at `i` moves, so the loop always advances.
            const std::size_t last = run.size() >= 2 ? run.back() : i;
            for (; i <= last; ++i) out.push_back(std::move(list[i]));
            continue;
          }
          Node container = Node::element("div", {{"class", "quillet-img-grid"}});
          for (std::size_t k : run)
            container.children.push_back(
                Node::element("span", {{"class", "quillet-img-tile"}}, {std::move(*lone_picture(list[k]))}));
          out.push_back(std::move(container));
          // Continues right after the last picture, not at `j`, so white space behind the run is
          // kept. The paragraphs and the white space between the pictures are gone.
          i = run.back() + 1;
        }
        list = std::move(out);
      },
      [](const Node& n) { return n.name == "pre" || is_own_block(n); });
}

void colour_and_head_code_blocks(Fragment& fragment) {
  for_each_list(
      fragment,
      [](std::vector<Node>& list) {
        for (Node& node : list) {
          // Colouring must come first: `head_block` turns the node into a `div`, which
          // `colour_block` would pass over. Skipping `codewrap` keeps a second run from adding
          // another header.
          colour_block(node);
          head_block(node);
        }
      },
      [](const Node& n) { return n.name == "pre" || has_class_prefix(n, "codewrap"); });
}

}  // namespace quillet::html
