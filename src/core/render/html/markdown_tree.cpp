/*
 * Walks a parsed cmark document and builds the matching page nodes directly, keeping the line
 * breaks the converter would have put between tags. nodes_from_markdown_tree feeds iterator events
 * to a TreeBuilder, which tries block kinds first, then inline kinds, then table parts, and gives
 * up on a kind that none of these handle. Open elements sit on a stack: an enter event pushes one,
 * and the exit event moves it into the children of the element below. Text is escaped first and
 * then passed through the restore callback, while attribute values are also unescaped again, so
 * text nodes hold escaped text and attributes hold plain values.
 */
#include "core/render/html/markdown_tree.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/html_escape.h"
#include "common/text.h"

namespace quillet::html {

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Characters an address keeps as they are; "&" and "'" are written as entities, everything else
// percent-encoded, as the converter writes addresses.
bool keeps_in_address(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The zero test is needed because strchr also finds the terminating zero of its list. "%" is in
  // the list, so an address that is already percent-encoded is not encoded twice.
  return c != 0 && std::strchr("-_.+!*(),%#@?=;:/$~", c) != nullptr;
}

// Works byte by byte: "a b&c" becomes "a%20b&amp;c", since a space is 0x20 and its two halves
// index kHex as 2 and 0. A two-byte UTF-8 letter yields two such groups, for example "%C3%A9".
std::string escape_address(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (keeps_in_address(c)) {
      out += ch;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#x27;";
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The prefix must be given in lower case, because just the text is lowered before comparing.
bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == prefix;
}

// Script, file and non-picture data addresses are written empty.
bool is_dangerous_address(std::string_view url) {
  // The picture types are tested first because "data:" in the second list would match them too.
  // "data:image/png;base64,..." therefore passes, while "data:text/html,..." and
  // "data:image/svg+xml,..." count as dangerous.
  for (std::string_view picture : {"data:image/png", "data:image/gif", "data:image/jpeg", "data:image/webp"})
    if (starts_with_any_case(url, picture)) return false;
  for (std::string_view scheme : {"javascript:", "vbscript:", "file:", "data:"})
    if (starts_with_any_case(url, scheme)) return true;
  return false;
}

std::string escaped(std::string_view text) { return escape_attribute(text); }

// The view points into the node's own storage, so it is valid just while the document lives and
// the node is unchanged. A node without a literal gives an empty view.
std::string_view literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? std::string_view(text) : std::string_view();
}

std::string_view type_name(cmark_node* node) {
  const char* name = cmark_node_get_type_string(node);
  return name ? std::string_view(name) : std::string_view();
}

// The text of an image's description, as its alt text: breaks become spaces, markup is dropped.
std::string plain_text_of(cmark_node* image) {
  std::string out;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(image), cmark_iter_free);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    // Text is taken on enter events, and markup nodes such as emphasis add nothing themselves
    // while their inner text is still visited: "a *b* c" gives "a b c".
    if (node == image || event != CMARK_EVENT_ENTER) continue;
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        out += escaped(literal(node));
        break;
      case CMARK_NODE_LINEBREAK:
      case CMARK_NODE_SOFTBREAK:
        out += ' ';
        break;
      default:
        break;
    }
  }
  return out;
}

// Keeps a stack of unfinished elements and remembers the last character written, so that line
// breaks fall where the converter's HTML would have them. Enter and exit events must arrive in
// document order, since close() takes whatever element is innermost.
class TreeBuilder {
 public:
  // "#root" is a holder for the top-level nodes; finish() hands out its children and drops the
  // holder itself. It also gives close() a parent to attach the last real element to.
  explicit TreeBuilder(const RestoreText& restore) : restore_(restore) { open_.push_back(Node::element("#root")); }

  // False for a node kind the builder does not know.
  bool visit(cmark_iter* iter, cmark_event_type event, cmark_node* node) {
    // The iterator reports leaf nodes such as code blocks, rules, text and breaks with an enter
    // event alone, so their cases need not look at `entering`. Containers come twice and use it to
    // open or close.
    const bool entering = event == CMARK_EVENT_ENTER;
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_DOCUMENT:
        return true;
      case CMARK_NODE_BLOCK_QUOTE:
        block(entering, "blockquote", {}, true);
        return true;
      case CMARK_NODE_LIST:
        block(entering, list_tag(node), list_attributes(node), true);
        return true;
      case CMARK_NODE_ITEM:
        block(entering, "li", {}, false);
        return true;
      case CMARK_NODE_HEADING:
        block(entering, "h" + std::to_string(cmark_node_get_heading_level(node)), {}, false);
        return true;
      case CMARK_NODE_PARAGRAPH:
        // In a tight list the paragraph adds no element on either event, so its text lands
        // directly in the "li". Both events must take the same decision or the stack would lose
        // its balance.
        if (!in_tight_list(node)) block(entering, "p", {}, false);
        return true;
      case CMARK_NODE_CODE_BLOCK:
        code_block(node);
        return true;
      case CMARK_NODE_THEMATIC_BREAK:
        line_start();
        leaf("hr");
        newline();
        return true;
      default:
        return visit_inline(iter, entering, node);
    }
  }

  // After a complete walk the root alone is open. The builder is spent afterwards, because the
  // nodes are moved out.
  Fragment finish() {
    while (open_.size() > 1) close();
    return std::move(open_.front().children);
  }

 private:
  bool visit_inline(cmark_iter* iter, bool entering, cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
        text(escaped(literal(node)));
        return true;
      case CMARK_NODE_LINEBREAK:
      case CMARK_NODE_SOFTBREAK:  // every line end is a hard break here
        leaf("br");
        newline();
        return true;
      case CMARK_NODE_CODE:
        open("code");
        text(escaped(literal(node)));
        close();
        return true;
      case CMARK_NODE_STRONG:
      case CMARK_NODE_EMPH:
        if (entering)
          open(cmark_node_get_type(node) == CMARK_NODE_STRONG ? "strong" : "em");
        else
          close();
        return true;
      case CMARK_NODE_LINK:
        if (entering) {
          Attributes attributes = address_attributes(node, "href");
          add_title(node, attributes);
          open("a", std::move(attributes));
        } else {
          close();
        }
        return true;
      case CMARK_NODE_IMAGE:
        image(node);
        // The iterator now stands on the image's exit, so the next step goes to what follows the
        // image. Without this the description would be written a second time as ordinary text.
        cmark_iter_reset(iter, node, CMARK_EVENT_EXIT);  // its description is the alt text
        return true;
      default:
        return table_part(node, entering);
    }
  }

  // A block starts on a line of its own and is followed by a line break; `lines_inside` for the
  // blocks whose contents start and end on lines of their own too (quotes, lists).
  void block(bool entering, std::string name, Attributes attributes, bool lines_inside) {
    // line_start() runs before open() so that the break goes into the parent, beside the new
    // element. A quote holding the paragraph "x" comes out as
    // "<blockquote>\n<p>x</p>\n</blockquote>\n"; the break after "</p>" already satisfies the
    // line_start() at the quote's exit, so none is doubled.
    if (entering) {
      line_start();
      open(std::move(name), std::move(attributes));
      if (lines_inside) newline();
    } else {
      if (lines_inside) line_start();
      close_line();
    }
  }

  // Writes a line break unless the output is empty or already ends with one.
  void line_start() {
    if (written_ && last_ != '\n') newline();
  }

  void text(std::string escaped_text) {
    if (escaped_text.empty()) return;
    // The last character is noted before restoring, so line breaks are decided on the text as the
    // converter wrote it. Empty text returned earlier, which makes back() valid.
    mark_written(escaped_text.back());
    restore_(escaped_text);
    append_text(std::move(escaped_text));
  }

  // A line break of the converter's own, which never needs restoring.
  void newline() {
    mark_written('\n');
    append_text("\n");
  }

  void append_text(std::string escaped_text) {
    std::vector<Node>& siblings = open_.back().children;
    if (!siblings.empty() && siblings.back().kind == Node::Kind::text)
      siblings.back().text += escaped_text;  // text between two tags is one node
    else
      siblings.push_back(Node::escaped_text(std::move(escaped_text)));
  }

  // Takes a value that is already escaped. Restoring may put entities into it, so unescaping has
  // to come second; "&amp;" in an address ends up as "&" in the node.
  std::string attribute(std::string escaped_value) {
    restore_(escaped_value);
    return unescape_html(escaped_value);
  }

  void open(std::string name, Attributes attributes = {}) {
    open_.push_back(Node::element(std::move(name), std::move(attributes)));
    mark_written('>');
  }

  // The element is moved off the stack before it is attached, since its parent is reachable as
  // back() just after the pop. The root must never be closed this way, as nothing would be left
  // beneath it.
  void close() {
    Node done = std::move(open_.back());
    open_.pop_back();
    open_.back().children.push_back(std::move(done));
    mark_written('>');
  }

  void close_line() {
    close();
    newline();
  }

  void leaf(std::string name, Attributes attributes = {}) {
    open_.back().children.push_back(Node::element(std::move(name), std::move(attributes)));
    mark_written('>');
  }

  // Stands for the last character of the HTML that is not really written: tags report ">", breaks
  // report a newline. Code that adds nodes must call it, or line_start() decides on stale state.
  void mark_written(char last) {
    written_ = true;
    last_ = last;
  }

  static std::string list_tag(cmark_node* list) {
    return cmark_node_get_list_type(list) == CMARK_BULLET_LIST ? "ul" : "ol";
  }

  static Attributes list_attributes(cmark_node* list) {
    if (cmark_node_get_list_type(list) == CMARK_BULLET_LIST) return {};
    const int start = cmark_node_get_list_start(list);
    // A list starting at 1 needs no attribute because that is the HTML default; one starting at 3
    // gets start="3".
    if (start == 1) return {};
    return {{"start", std::to_string(start)}};
  }

  // The nesting is list, item, paragraph, so the grandparent is asked. A paragraph directly under
  // the document has none and counts as not tight.
  static bool in_tight_list(cmark_node* paragraph) {
    cmark_node* parent = cmark_node_parent(paragraph);
    cmark_node* grandparent = parent ? cmark_node_parent(parent) : nullptr;
    return grandparent && cmark_node_get_type(grandparent) == CMARK_NODE_LIST && cmark_node_get_list_tight(grandparent);
  }

  void code_block(cmark_node* node) {
    line_start();
    open("pre");
    const char* info = cmark_node_get_fence_info(node);
    const std::string_view language = info ? std::string_view(info) : std::string_view();
    // Indented blocks and fences without an info string have no language and get a plain "code".
    // Otherwise the first word names it: "python title=x" gives the class "language-python".
    if (language.empty()) {
      open("code");
    } else {
      std::size_t word = 0;
      while (word < language.size() && !std::isspace(static_cast<unsigned char>(language[word]))) ++word;
      open("code", {{"class", attribute("language-" + escaped(language.substr(0, word)))}});
    }
    text(escaped(literal(node)));
    close();
    close_line();
  }

  Attributes address_attributes(cmark_node* node, const char* key) {
    const char* url = cmark_node_get_url(node);
    const std::string_view address = url ? std::string_view(url) : std::string_view();
    // The check looks at the address before escaping, because escaping changes characters. A
    // refused address keeps its attribute with an empty value, so the link or picture element
    // itself remains.
    Attributes attributes{{key, is_dangerous_address(address) ? std::string() : attribute(escape_address(address))}};
    return attributes;
  }

  void add_title(cmark_node* node, Attributes& attributes) {
    const char* title = cmark_node_get_title(node);
    if (title && *title) attributes.emplace_back("title", attribute(escaped(title)));
  }

  void image(cmark_node* node) {
    Attributes attributes = address_attributes(node, "src");
    attributes.emplace_back("alt", attribute(plain_text_of(node)));
    add_title(node, attributes);
    leaf("img", std::move(attributes));
  }

  enum class TablePart { none, table, row, cell };

  // The table extension registers its node kinds at run time: known by name, remembered by kind.
  TablePart table_part_of(cmark_node* node) {
    // Names are compared the first time a table kind turns up; later nodes match by number. Header
    // and body rows share one kind, so the row part is remembered for both and the header question
    // is asked per row. Unknown kinds are not stored, since they end the build.
    const cmark_node_type kind = cmark_node_get_type(node);
    for (const auto& [known, part] : table_kinds_)
      if (known == kind) return part;
    const std::string_view name = type_name(node);
    const TablePart part = name == "table"                                 ? TablePart::table
                           : name == "table_header" || name == "table_row" ? TablePart::row
                           : name == "table_cell"                          ? TablePart::cell
                                                                           : TablePart::none;
    if (part != TablePart::none) table_kinds_.emplace_back(kind, part);
    return part;
  }

  bool table_part(cmark_node* node, bool entering) {
    const TablePart part = table_part_of(node);
    if (part == TablePart::table) {
      if (entering) {
        line_start();
        open("table");
        body_open_ = false;
      } else {
        // The "tbody" stays open across rows and is innermost here, so it has to be closed before
        // the table. A table with just a header row never opened one.
        if (body_open_) {
          line_start();
          close();
          line_start();
        }
        body_open_ = false;
        line_start();
        close();
        line_start();
      }
      return true;
    }
    if (part == TablePart::row) {
      const bool header = cmark_gfm_extensions_get_table_row_is_header(node);
      if (entering) {
        line_start();
        // The header row brings its own "thead", opened here and closed at the row's exit. The
        // first body row opens "tbody" and later ones reuse it, giving table, thead, tr, th and
        // then tbody, tr, td.
        if (header) {
          in_header_ = true;
          open("thead");
          line_start();
        } else if (!body_open_) {
          open("tbody");
          line_start();
          body_open_ = true;
        }
        open("tr");
      } else {
        line_start();
        close();
        if (header) {
          line_start();
          close();
          in_header_ = false;
        }
      }
      return true;
    }
    if (part == TablePart::cell) {
      if (entering) {
        line_start();
        open(in_header_ ? "th" : "td", cell_alignment(node));
      } else {
        close();
      }
      return true;
    }
    return false;
  }

  // The column is the number of cells before this one, so the third cell reads alignments[2]. A
  // cell beyond the table's column count, or one without a set alignment, gets no style.
  static Attributes cell_alignment(cmark_node* cell) {
    cmark_node* row = cmark_node_parent(cell);
    cmark_node* table = row ? cmark_node_parent(row) : nullptr;
    if (!table) return {};
    std::size_t column = 0;
    for (cmark_node* before = cmark_node_previous(cell); before; before = cmark_node_previous(before)) ++column;
    const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(table);
    if (!alignments || column >= cmark_gfm_extensions_get_table_columns(table)) return {};
    switch (alignments[column]) {
      case 'l':
        return {{"style", "text-align: left"}};
      case 'c':
        return {{"style", "text-align: center"}};
      case 'r':
        return {{"style", "text-align: right"}};
      default:
        return {};
    }
  }

  // Held by reference, so the callback must outlive the builder.
  const RestoreText& restore_;
  std::vector<Node> open_;
  bool written_ = false;
  char last_ = 0;
  bool body_open_ = false;
  bool in_header_ = false;
  std::vector<std::pair<cmark_node_type, TablePart>> table_kinds_;
};

}  // namespace

// The document stays the caller's; the iterator is freed on both ways out. An unknown node
// discards the partly built nodes, so the caller never gets half a page.
std::optional<Fragment> nodes_from_markdown_tree(cmark_node* document, const RestoreText& restore) {
  TreeBuilder builder(restore);
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(document), cmark_iter_free);
  cmark_event_type event;
  while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    if (!builder.visit(iter.get(), event, cmark_iter_get_node(iter.get()))) return std::nullopt;
  }
  return builder.finish();
}

}  // namespace quillet::html
