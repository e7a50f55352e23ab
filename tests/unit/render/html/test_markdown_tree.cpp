/*
 * Compares two ways from Markdown to a node tree: building it directly from the cmark document,
 * and parsing the HTML that cmark writes for the same document. Both trees are dumped to strings
 * that show node boundaries and must be equal. Further tests cover raw HTML, which the direct
 * builder declines, and the callback through which it passes texts and attribute values.
 */
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/render/html/markdown_tree.h"

namespace quillet::html {
namespace {

// Element, text and raw nodes with their boundaries, so two trees that serialize alike but split
// their text differently still compare unequal.
void dump(const Fragment& nodes, std::string& out) {
  for (const Node& node : nodes) {
    if (node.kind != Node::Kind::element) {
      // Two neighbouring text nodes a and b give T[a]T[b], while one joined node gives T[ab].
      out += (node.kind == Node::Kind::text ? "T[" : "R[") + node.text + "]";
      continue;
    }
    out += "<" + node.name;
    // Attributes are written in stored order, so two trees with the same attributes in a different
    // order also differ.
    for (const auto& [key, value] : node.attrs) out += " " + key + "=[" + value + "]";
    out += ">";
    dump(node.children, out);
    out += "</" + node.name + ">";
  }
}

std::string dump(const Fragment& nodes) {
  std::string out;
  dump(nodes, out);
  return out;
}

struct Converted {
  std::string from_tree;  // empty when the builder declined
  std::string from_html;
  // Needed because an empty document also gives an empty from_tree without having been declined.
  bool declined = false;
};

// The same document both ways: built from the converter's tree, and written as HTML and read back.
Converted convert_both_ways(const std::string& markdown) {
  // Must come before the table extension is looked up by name, since the lookup finds only
  // registered extensions.
  cmark_gfm_core_extensions_ensure_registered();
  // Soft line breaks become br, and table alignment is written as a style attribute instead of
  // align; the builder has to produce the same.
  const int options = CMARK_OPT_HARDBREAKS | CMARK_OPT_TABLE_PREFER_STYLE_ATTRIBUTES;
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(options), cmark_parser_free);
  cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension("table"));
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(cmark_parser_finish(parser.get()), cmark_node_free);
  // The extension list belongs to the parser, which therefore has to outlive this call. The
  // returned string is allocated by cmark and released with free.
  std::unique_ptr<char, decltype(&free)> html(
      cmark_render_html(document.get(), options, cmark_parser_get_syntax_extensions(parser.get())), free);
  Converted out;
  out.from_html = dump(parse_fragment(html.get()));
  // The callback changes nothing here, so both sides carry the same text.
  auto nodes = nodes_from_markdown_tree(document.get(), [](std::string&) {});
  out.declined = !nodes;
  if (nodes) out.from_tree = dump(*nodes);
  return out;
}

class MarkdownTree : public ::testing::TestWithParam<const char*> {};

TEST_P(MarkdownTree, MatchesTheConvertersHtmlReadBack) {
  const Converted converted = convert_both_ways(GetParam());
  // Stops a declined document from being compared as an empty string, which would pass for the
  // empty input.
  ASSERT_FALSE(converted.declined);
  EXPECT_EQ(converted.from_tree, converted.from_html);
}

// CMARK_OPT_UNSAFE is not set, so cmark empties javascript, vbscript, file and data:text addresses
// but keeps data:image ones for png and webp, and the builder must choose alike. The short table
// row is filled up with empty cells.
INSTANTIATE_TEST_SUITE_P(
    Documents, MarkdownTree,
    ::testing::Values("", "# One\n\n## Two *em* **strong** `a < b`\n\n###### Six",
                      "Setext\n===\n\nline one\nline two  \nthree\\\nfour",
                      "- tight\n- list\n  - nested\n    1. deeper", "- loose\n\n- list\n\n  second paragraph",
                      "3. starts at three\n4. next\n\n0. starts at zero", "> quote\n>\n> - item\n>\n> > inner\n\nafter",
                      "```python extra words\nx < y && \"z\"\n```\n\n```\nplain\n```\n\n    indented\n    code",
                      "before\n\n---\n\n***\n\nafter",
                      "[t](https://x.example/\xC3\xA4?q=1&r='2'[x]~y \"ti\\\"tle\") and [bare](/rel 'single')",
                      "[s](javascript:alert(1)) [v](VBScript:x) [f](file:///etc) [d](data:text/html,x) "
                      "![p](data:image/png;base64,AA) ![w](data:image/webp;x)",
                      "![a *b* `c`\nd](https://x.example/i.png \"pic\") ![](https://x.example/empty.png)",
                      "| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | **2** | `3` | 4 \\| 5 |\n| x |",
                      "| only | header |\n|---|---|\n\ntext after", "say \"hi\" & 'bye' &amp; &copy; \\*not em\\*",
                      "*a **b** c*\n\n1. one\n\n   ```\n   code in item\n   ```\n2. two"));

TEST(MarkdownTree, DeclinesRawHtmlSoTheCallerRendersIt) {
  EXPECT_TRUE(convert_both_ways("<div>raw</div>\n\ntext <b>inline</b>").declined);
}

TEST(MarkdownTree, RestoresEveryTextAndAttribute) {
  cmark_gfm_core_extensions_ensure_registered();
  // A z stands in the link address and title, the image description and address, the fence info
  // and the code body. Any place the callback misses keeps its lower-case z; the tag and attribute
  // names in the dump contain none.
  const std::string markdown = "x [y](https://a.example/?q=z \"z\") ![z](https://a.example/z.png)\n\n```z\nz\n```";
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> document(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT), cmark_node_free);
  auto upper_z = [](std::string& text) {
    for (char& c : text)
      if (c == 'z') c = 'Z';
  };
  auto nodes = nodes_from_markdown_tree(document.get(), upper_z);
  ASSERT_TRUE(nodes);
  const std::string out = dump(*nodes);
  EXPECT_EQ(out.find('z'), std::string::npos) << out;
}

}  // namespace
}  // namespace quillet::html
