/*
 * Reads markup into a tree of nodes, offers small edits on it and writes it out again.
 * parse_fragment keeps a stack of open elements above an artificial "#root"; a finished node moves
 * into the children of the element below it, and the root's children are the result. Text stays
 * escaped from reading to writing, while attribute values are unescaped on reading and escaped
 * again by serialize_to, so edits work on plain values.
 */
#include "core/render/html/html_tree.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace quillet::html {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':';
}

std::vector<std::string_view> split_classes(std::string_view value) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && is_space(value[i])) ++i;
    std::size_t b = i;
    while (i < value.size() && !is_space(value[i])) ++i;
    if (i > b) out.push_back(value.substr(b, i - b));
  }
  return out;
}

// Reads the attributes of a start tag from `pos` up to its ">"; answers the position after it and
// whether the tag closed itself ("/>").
std::size_t read_attributes(std::string_view s, std::size_t pos, Node& node, bool& self_closing) {
  // Each round of the loop consumes at least one character or returns, so odd input can't stall
  // it. If the ">" is missing, the tag takes the rest of the input.
  self_closing = false;
  while (pos < s.size()) {
    while (pos < s.size() && is_space(s[pos])) ++pos;
    if (pos >= s.size()) break;
    if (s[pos] == '>') return pos + 1;
    if (s[pos] == '/') {
      ++pos;
      if (pos < s.size() && s[pos] == '>') {
        self_closing = true;
        return pos + 1;
      }
      continue;
    }
    std::size_t b = pos;
    while (pos < s.size() && !is_space(s[pos]) && s[pos] != '=' && s[pos] != '>' && s[pos] != '/') ++pos;
    std::string key = ascii_lower(s.substr(b, pos - b));
    if (key.empty()) {  // a stray character: skip it rather than loop
      ++pos;
      continue;
    }
    while (pos < s.size() && is_space(s[pos])) ++pos;
    std::string value;
    if (pos < s.size() && s[pos] == '=') {
      ++pos;
      while (pos < s.size() && is_space(s[pos])) ++pos;
      if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
        const char quote = s[pos++];
        std::size_t end = s.find(quote, pos);
        if (end == std::string_view::npos) end = s.size();
        value = unescape_html(s.substr(pos, end - pos));
        // With the closing quote missing, end is already s.size(), so end + 1 would point past the
        // input.
        pos = std::min(end + 1, s.size());
      } else {
        // An unquoted value runs to white space or ">" and may contain slashes: <a href=x/> gives
        // "x/" and doesn't count as self-closing.
        std::size_t vb = pos;
        while (pos < s.size() && !is_space(s[pos]) && s[pos] != '>') ++pos;
        value = unescape_html(s.substr(vb, pos - vb));
      }
    }
    // An attribute without "=" gets an empty value and is written back as key="". Duplicates are
    // all kept, but attr and set_attr see only the first.
    node.attrs.emplace_back(std::move(key), std::move(value));
  }
  return s.size();
}

void append_child(std::vector<Node>& open, Node node) { open.back().children.push_back(std::move(node)); }

// Needs an element above the root, since the finished node moves into the one below it.
void close_top(std::vector<Node>& open) {
  Node done = std::move(open.back());
  open.pop_back();
  open.back().children.push_back(std::move(done));
}

}  // namespace

bool is_void_element(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kVoid{"area",  "base", "br",   "col",    "embed", "hr", "img",
                                                          "input", "link", "meta", "source", "track", "wbr"};
  return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
}

Node Node::element(std::string name, std::vector<std::pair<std::string, std::string>> attrs,
                   std::vector<Node> children) {
  Node node;
  node.kind = Kind::element;
  node.name = std::move(name);
  node.attrs = std::move(attrs);
  node.children = std::move(children);
  return node;
}

Node Node::plain_text(std::string_view text) { return escaped_text(escape_html(text)); }

Node Node::escaped_text(std::string text) {
  Node node;
  node.kind = Kind::text;
  node.text = std::move(text);
  return node;
}

Node Node::raw(std::string markup) {
  Node node;
  node.kind = Kind::raw;
  node.text = std::move(markup);
  return node;
}

// The pointer leads into attrs, so adding an attribute can invalidate it.
const std::string* Node::attr(std::string_view key) const {
  for (const auto& [k, v] : attrs)
    if (k == key) return &v;
  return nullptr;
}

void Node::set_attr(std::string_view key, std::string value) {
  for (auto& [k, v] : attrs) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  attrs.emplace_back(std::string(key), std::move(value));
}

bool Node::has_class(std::string_view cls) const {
  const std::string* value = attr("class");
  if (!value) return false;
  for (std::string_view one : split_classes(*value))
    if (one == cls) return true;
  return false;
}

// Pass one class at a time: has_class compares single tokens, so "a b" is never found and would be
// appended again on each call.
void Node::add_class(std::string_view cls) {
  if (has_class(cls)) return;
  const std::string* value = attr("class");
  set_attr("class", value && !value->empty() ? *value + " " + std::string(cls) : std::string(cls));
}

// Empty text counts as blank; an entity such as &nbsp; doesn't, because it is still spelled out
// here.
bool Node::is_blank_text() const { return kind == Kind::text && std::all_of(text.begin(), text.end(), is_space); }

Fragment parse_fragment(std::string_view s) {
  std::vector<Node> open;
  open.push_back(Node::element("#root"));
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (s[pos] != '<') {
      std::size_t end = s.find('<', pos);
      if (end == std::string_view::npos) end = s.size();
      append_child(open, Node::escaped_text(std::string(s.substr(pos, end - pos))));
      pos = end;
      continue;
    }
    // Tested before the general "<!" case, which stops at the first ">" and would cut a comment
    // such as <!-- a > b --> short.
    if (s.substr(pos, 4) == "<!--") {
      std::size_t end = s.find("-->", pos + 4);
      end = end == std::string_view::npos ? s.size() : end + 3;
      append_child(open, Node::raw(std::string(s.substr(pos, end - pos))));
      pos = end;
      continue;
    }
    if (s.substr(pos, 2) == "<!" || s.substr(pos, 2) == "<?") {
      std::size_t end = s.find('>', pos);
      end = end == std::string_view::npos ? s.size() : end + 1;
      append_child(open, Node::raw(std::string(s.substr(pos, end - pos))));
      pos = end;
      continue;
    }
    if (s.substr(pos, 2) == "</") {
      std::size_t end = s.find('>', pos);
      if (end == std::string_view::npos) end = s.size();
      std::size_t b = pos + 2;
      std::size_t e = b;
      while (e < end && is_name_char(s[e])) ++e;
      const std::string name = ascii_lower(s.substr(b, e - b));
      pos = std::min(end + 1, s.size());
      // Searches from the innermost element outwards; rend() - 1 is the root, which no end tag may
      // close.
      auto match = std::find_if(open.rbegin(), open.rend() - 1, [&](const Node& n) { return n.name == name; });
      if (match == open.rend() - 1) continue;  // stray end tag
      // keep is the match's index in the stack, so the loop closes it and everything opened inside
      // it. With #root, ul, li, em open, </li> gives 3 - 1 = 2: em goes into li, li into ul, and
      // ul is on top again.
      const std::size_t keep = static_cast<std::size_t>(open.rend() - match) - 1;
      while (open.size() > keep) close_top(open);
      continue;
    }
    if (pos + 1 < s.size() && is_name_char(s[pos + 1])) {
      std::size_t e = pos + 1;
      while (e < s.size() && is_name_char(s[e])) ++e;
      Node node = Node::element(ascii_lower(s.substr(pos + 1, e - pos - 1)));
      bool self_closing = false;
      pos = read_attributes(s, e, node, self_closing);
      if (self_closing || is_void_element(node.name)) {
        append_child(open, std::move(node));
      } else if (node.name == "style" || node.name == "script") {
        // Style and script content isn't markup, so it is kept raw up to the end tag; a "<" in it
        // opens nothing.
        const std::string closing = "</" + node.name;
        std::size_t end = s.find(closing, pos);
        if (end == std::string_view::npos) end = s.size();
        if (end > pos) node.children.push_back(Node::raw(std::string(s.substr(pos, end - pos))));
        std::size_t after = s.find('>', end);
        pos = after == std::string_view::npos ? s.size() : after + 1;
        append_child(open, std::move(node));
      } else {
        open.push_back(std::move(node));
      }
      continue;
    }
    // A "<" that starts no tag becomes text, and only that character is consumed: "a < b" gives
    // the three text nodes "a ", "&lt;" and " b".
    append_child(open, Node::escaped_text("&lt;"));
    ++pos;
  }
  while (open.size() > 1) close_top(open);
  return std::move(open.front().children);
}

// Text goes out as stored, since escaping it again would turn &lt; into &amp;lt;. The recursion
// goes as deep as the tree, so nesting costs stack.
void serialize_to(std::string& out, const Node& node) {
  switch (node.kind) {
    case Node::Kind::text:
    case Node::Kind::raw:
      out += node.text;
      return;
    case Node::Kind::element:
      break;
  }
  out += '<';
  out += node.name;
  for (const auto& [key, value] : node.attrs) {
    out += ' ';
    out += key;
    out += "=\"";
    append_escaped(out, value, true);
    out += '"';
  }
  out += '>';
  if (is_void_element(node.name)) return;
  for (const Node& child : node.children) serialize_to(out, child);
  out += "</";
  out += node.name;
  out += '>';
}

std::string serialize(const Fragment& fragment) {
  std::string out;
  for (const Node& node : fragment) serialize_to(out, node);
  return out;
}

// Raw nodes have no children and add nothing, so comments and style content don't appear in the
// result.
std::string escaped_text_content(const Node& node) {
  if (node.kind == Node::Kind::text) return node.text;
  std::string out;
  for (const Node& child : node.children) out += escaped_text_content(child);
  return out;
}

}  // namespace quillet::html
