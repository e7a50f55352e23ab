/*
 * Checks the HTML that text_to_html makes from Markdown text and a separate list of code blocks,
 * and the simpler output of plain_markdown_fragment. A table of cases drives one parameterised
 * test: a row gives the input, the fragments the result must hold and those it must not, and the
 * result is then wrapped in a small page and parsed for HTML5 errors. The text refers to code
 * through [[QUILLET_CODE_BLOCK_n]] markers, where n is a zero-based index into the list. Two
 * further tests cover many markers at once and the fallback path.
 */
#include <gtest/gtest.h>

#include "core/render/html/markdown_html.h"
#include "html_test_support.h"

namespace quillet {
namespace {

using html_test::count_of;

// Block 0 has a language and block 1 has none, so the cases see a code element both with and
// without a language class. Indexes 0 and 1 are in range, 9 is not.
const std::vector<CodeBlock> kTwoBlocks{{"echo one", "bash"}, {"print(2)", ""}};

struct MarkdownCase {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::string text;
  std::vector<CodeBlock> blocks;
  // Exact substrings, newlines and attributes included; where they stand and how often is not
  // checked.
  std::vector<std::string> present;
  // Substrings that would betray a wrong path, such as a leftover QUILLETCBTOKEN or a pre element
  // where a heading is expected.
  std::vector<std::string> absent;
};

class TextToHtml : public ::testing::TestWithParam<MarkdownCase> {};

// An empty present or absent list just skips its loop, so the HTML5 parse is the one check that
// applies to every row.
TEST_P(TextToHtml, ProducesFragments) {
  const MarkdownCase& c = GetParam();
  const std::string out = text_to_html(c.text, c.blocks);
  for (const std::string& part : c.present) EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  for (const std::string& part : c.absent) EXPECT_EQ(out.find(part), std::string::npos) << part << "\n" << out;
  // A fragment in a page body never breaks the HTML5 parse (no block inside a paragraph, ...).
  EXPECT_EQ(html_test::html5_errors("<!DOCTYPE html><html lang=\"en\"><head><title>t</title></head><body>" + out +
                                    "</body></html>"),
            std::vector<std::string>{});
}

// The marker rows fix where a block lands. A pre element cannot sit in a paragraph, so "see
// [[QUILLET_CODE_BLOCK_0]] here" closes the paragraph, emits the block and opens a new one; bold
// text around a marker is closed and reopened too. A tight list item has no paragraph, so there
// the block goes straight into the item. In the address rows, "x?q=1&r=2)." is linked up to the 2,
// with the ampersand escaped in both the href and the visible text. The last argument names each
// test after its row instead of its number.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextToHtml,
    ::testing::Values(
        MarkdownCase{
            "html_tags_stay_text", "An <b>HTML</b> tag pair", {}, {"An &lt;b&gt;HTML&lt;/b&gt; tag pair"}, {"<b>"}},
        MarkdownCase{"entities_stay_literal",
                     "Fish &amp; chips &copy; &#169;",
                     {},
                     {"Fish &amp;amp; chips &amp;copy; &amp;#169;"},
                     {"©"}},
        MarkdownCase{"markup_characters_escaped", "x < y && z > 1", {}, {"x &lt; y &amp;&amp; z &gt; 1"}, {}},
        MarkdownCase{"list_item_keeps_indented_code_block",
                     "1. Install:\n\n    [[QUILLET_CODE_BLOCK_0]]\n\n2. Next step",
                     kTwoBlocks,
                     {"<li>\n<p>Install:</p>\n<pre><code class=\"language-bash\">echo one</code></pre>\n</li>"},
                     {"QUILLETCBTOKEN"}},
        MarkdownCase{"deeper_indented_marker_in_list_is_a_code_block",
                     "- Step\n\n      [[QUILLET_CODE_BLOCK_1]]",
                     kTwoBlocks,
                     {"<pre><code>print(2)</code></pre>\n</li>"},
                     {"QUILLETCBTOKEN", "<code><pre>"}},
        MarkdownCase{"tight_list_item_gets_block_inside",
                     "- run [[QUILLET_CODE_BLOCK_0]] now\n- other",
                     kTwoBlocks,
                     {"<li>run <pre><code class=\"language-bash\">echo one</code></pre> now</li>"},
                     {}},
        MarkdownCase{"marker_inside_paragraph_splits_it",
                     "see [[QUILLET_CODE_BLOCK_0]] here",
                     kTwoBlocks,
                     {"<p>see </p><pre><code class=\"language-bash\">echo one</code></pre><p> here</p>"},
                     {}},
        MarkdownCase{"marker_inside_bold_text_splits_up_to_the_paragraph",
                     "**a [[QUILLET_CODE_BLOCK_1]] b**",
                     kTwoBlocks,
                     {"<p><strong>a </strong></p><pre><code>print(2)</code></pre><p><strong> b</strong></p>"},
                     {}},
        MarkdownCase{"marker_alone_replaces_paragraph",
                     "[[QUILLET_CODE_BLOCK_1]]",
                     kTwoBlocks,
                     {"<pre><code>print(2)</code></pre>"},
                     {"<p>"}},
        MarkdownCase{"out_of_range_marker_stays_visible",
                     "see [[QUILLET_CODE_BLOCK_9]]",
                     kTwoBlocks,
                     {"<p>see [[QUILLET_CODE_BLOCK_9]]</p>"},
                     {}},
        MarkdownCase{"markers_stay_without_code_blocks",
                     "see [[QUILLET_CODE_BLOCK_0]]",
                     {},
                     {"[[QUILLET_CODE_BLOCK_0]]"},
                     {"<pre>"}},
        MarkdownCase{"marker_with_text_inside_fenced_code_stays_text",
                     "```\nsee [[QUILLET_CODE_BLOCK_0]]\n```",
                     kTwoBlocks,
                     {"<pre><code>see [[QUILLET_CODE_BLOCK_0]]\n</code></pre>"},
                     {"echo one"}},
        MarkdownCase{"code_body_is_escaped",
                     "[[QUILLET_CODE_BLOCK_0]]",
                     {{"if a < b && c > d:", "python"}},
                     {"if a &lt; b &amp;&amp; c &gt; d:"},
                     {"a < b"}},
        MarkdownCase{"indented_heading_repaired", "    ## Setup & use", {}, {"<h2>Setup &amp; use</h2>"}, {"<pre>"}},
        MarkdownCase{
            "one_line_code_block_with_hash_stays_code",
            "Run:\n\n[[QUILLET_CODE_BLOCK_0]]\n\n    ## Indented heading",
            {{"# install the tool", "bash"}},
            {"<pre><code class=\"language-bash\"># install the tool</code></pre>", "<h2>Indented heading</h2>"},
            {"<h1>"}},
        MarkdownCase{"indented_code_that_is_no_heading_stays",
                     "    #include <x>",
                     {},
                     {"<pre><code>#include &lt;x&gt;"},
                     {"<h1>"}},
        MarkdownCase{"fenced_code_keeps_language_class",
                     "```python\nprint(1)\n```",
                     {},
                     {"<pre><code class=\"language-python\">print(1)\n</code></pre>"},
                     {}},
        MarkdownCase{"bare_address_linked_without_trailing_punctuation",
                     "Visit https://a.example/x?q=1&r=2).",
                     {},
                     {"<a href=\"https://a.example/x?q=1&amp;r=2\">https://a.example/x?q=1&amp;r=2</a>)."},
                     {}},
        MarkdownCase{"only_http_and_https_runs_linked",
                     "www.example.com, a@b.example and ftp://x.example/f",
                     {},
                     {"<p>www.example.com, a@b.example and ftp://x.example/f</p>"},
                     {"<a ", "mailto:"}},
        MarkdownCase{"address_in_angle_brackets_linked_without_them",
                     "auto <https://example.com/a> here",
                     {},
                     {"auto &lt;<a href=\"https://example.com/a\">https://example.com/a</a>&gt; here"},
                     {"%3E"}},
        MarkdownCase{"emphasis_characters_stay_in_address",
                     "see https://x.example/_a_/b*c* now",
                     {},
                     {"<a href=\"https://x.example/_a_/b*c*\">https://x.example/_a_/b*c*</a> now"},
                     {"<em>"}},
        MarkdownCase{"emphasis_after_address_still_works",
                     "https://x.example/ and *this*",
                     {},
                     {"<a href=\"https://x.example/\">https://x.example/</a> and <em>this</em>"},
                     {}},
        MarkdownCase{"address_in_inline_code_not_linked",
                     "`https://a.example/`",
                     {},
                     {"<code>https://a.example/</code>"},
                     {"<a "}},
        MarkdownCase{"link_address_keeps_ampersand",
                     "[docs](https://a.example/?a=1&b=2)",
                     {},
                     {"<a href=\"https://a.example/?a=1&amp;b=2\">docs</a>"},
                     {"%EE"}},
        MarkdownCase{
            "script_address_dropped", "[x](javascript:alert(1)) ![y](javascript:alert(2))", {}, {}, {"javascript:"}},
        MarkdownCase{"hard_line_breaks", "one\ntwo", {}, {"<p>one<br>\ntwo</p>"}, {}},
        MarkdownCase{"quote_separator_leaves_no_trailing_break",
                     "> first\n>\n> second",
                     {},
                     {"<p>first</p>", "<p>second</p>"},
                     {"<br></p>"}},
        MarkdownCase{"table_with_alignment",
                     "| a | b |\n|---|--:|\n| 1 | 2 |",
                     {},
                     {"<div class=\"table-wrap\"><table>", "</table></div>", "<th>a</th>",
                      "<td style=\"text-align: right\">2</td>"},
                     {"align="}},
        MarkdownCase{"ordered_and_unordered_lists_do_not_merge", "1. one\n- two", {}, {"<ol>", "<ul>"}, {}},
        MarkdownCase{"empty_text", "", {}, {"<p></p>"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Indexes 0 to 149 run through one, two and three digits, so one index can be the start of
// another, like 1, 14 and 149. Taking block 1's token for the start of block 14's would insert the
// wrong body and leave digits behind.
TEST(TextToHtml, EveryTokenOfManyMarkersIsReplaced) {
  std::vector<CodeBlock> blocks;
  std::string text;
  for (int i = 0; i < 150; ++i) {
    blocks.push_back({"body" + std::to_string(i), ""});
    text += "- item [[QUILLET_CODE_BLOCK_" + std::to_string(i) + "]] end\n";
  }
  const std::string out = text_to_html(text, blocks);
  // One pre element per item: fewer would mean a lost marker, more a block put in twice.
  EXPECT_EQ(count_of(out, "<pre>"), 150u);
  EXPECT_EQ(out.find("QUILLETCBTOKEN"), std::string::npos);
  EXPECT_NE(out.find("<pre><code>body149</code></pre>"), std::string::npos);
}

// The fallback differs from text_to_html in two ways seen here: a line break gives a br with no
// newline after it, and the code body loses the newline before the closing fence. Angle brackets
// are still escaped, and the fence's js still becomes a language class.
TEST(TextToHtml, PlainFallbackKeepsFencesAndBreaks) {
  const html::Fragment fragment = html::plain_markdown_fragment("a <b>\nb\n\n```js\nlet x = 1;\n```\nafter");
  EXPECT_EQ(html::serialize(fragment),
            "<p>a &lt;b&gt;<br>b</p><pre><code class=\"language-js\">let x = 1;</code></pre><p>after</p>");
}

}  // namespace
}  // namespace quillet
