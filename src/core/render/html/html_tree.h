#pragma once
// A small tree of HTML nodes for the markup the HTML renderer produces itself (the Markdown
// converter's output and our own blocks). It is not a general HTML parser: it expects well-formed
// markup, as both producers guarantee, and keeps text exactly as written (still escaped), so a
// fragment read and written again is unchanged apart from the spelling of void tags.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/html_escape.h"

namespace quillet::html {

struct Node {
  enum class Kind { element, text, raw };

  Kind kind = Kind::text;
  std::string name;                                        // element: lower-case tag name
  std::vector<std::pair<std::string, std::string>> attrs;  // element: values unescaped
  std::string text;                                        // text: escaped as written; raw: markup
  std::vector<Node> children;                              // element

  static Node element(std::string name, std::vector<std::pair<std::string, std::string>> attrs = {},
                      std::vector<Node> children = {});
  /// @brief A text node from plain text (escaped here).
  static Node plain_text(std::string_view text);
  /// @brief A text node from text that is already escaped.
  static Node escaped_text(std::string text);
  /// @brief Markup written out verbatim (comments, our own finished blocks).
  static Node raw(std::string markup);

  bool is_element(std::string_view tag) const { return kind == Kind::element && name == tag; }
  const std::string* attr(std::string_view key) const;
  void set_attr(std::string_view key, std::string value);
  bool has_class(std::string_view cls) const;
  void add_class(std::string_view cls);
  /// @brief True for a text node holding only white space.
  bool is_blank_text() const;
};

using Fragment = std::vector<Node>;

/// @brief Reads markup into nodes. Unknown or stray end tags are dropped; open elements are
/// closed at the end.
Fragment parse_fragment(std::string_view markup);
std::string serialize(const Fragment& fragment);
void serialize_to(std::string& out, const Node& node);
/// @brief The escaped text of a node and its descendants, in order.
std::string escaped_text_content(const Node& node);

/// @brief True for the HTML void elements (br, img, hr, meta, ...).
bool is_void_element(std::string_view name);

}  // namespace quillet::html
