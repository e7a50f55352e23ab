/*
 * Tests the passes that rewrite an HTML fragment. Each table case parses its input, runs one pass
 * on the tree in place and compares the serialized result as exact text, so parser and serializer
 * take part in every case. Cases with an empty pass pin down those two alone. The grid pass takes
 * a second argument and has its own test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/render/html/html_passes.h"
#include "core/render/html/html_tree.h"

namespace quillet::html {
namespace {

// The name becomes the suffix of the test name, so it must be unique and hold only letters, digits
// and underscores.
struct PassCase {
  const char* name;
  std::function<void(Fragment&)> pass;
  std::string input;
  std::string expected;
};

class FragmentPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(FragmentPass, Rewrites) {
  Fragment fragment = parse_fragment(GetParam().input);
  GetParam().pass(fragment);
  // The serializer normalizes quotes and void tags, so expected text needs double quotes and a
  // plain br even where the input has neither.
  EXPECT_EQ(serialize(fragment), GetParam().expected);
}

// The heading cases are all inputs that must stay untouched. In the link cases the comma after an
// address stays outside the link. Lifting a block splits its parents: the h2 and the link close
// before the div and open again after it, with the href copied, whereas a list item keeps its
// block.
INSTANTIATE_TEST_SUITE_P(
    Cases, FragmentPass,
    ::testing::Values(
        PassCase{
            "round_trip_keeps_text_and_attributes", [](Fragment&) {},
            "<p class=\"a\" title='x &quot;y&quot; &amp; z'>t &amp; <br/>u<!-- c --></p><img src=x alt=\"\">",
            "<p class=\"a\" title=\"x &quot;y&quot; &amp; z\">t &amp; <br>u<!-- c --></p><img src=\"x\" alt=\"\">"},
        PassCase{"stray_end_tags_dropped_open_ones_closed", [](Fragment&) {}, "<p>a</b></span><em>b",
                 "<p>a<em>b</em></p>"},
        PassCase{"trailing_breaks_dropped", drop_trailing_breaks,
                 "<p>a<br>\n<br></p><li>b<br> </li><td>c</td><div>d<br></div>",
                 "<p>a</p><li>b</li><td>c</td><div>d<br></div>"},
        PassCase{"seven_hashes_are_no_heading", repair_headings, "<pre><code>####### x\n</code></pre>",
                 "<pre><code>####### x\n</code></pre>"},
        PassCase{"two_lines_are_no_heading", repair_headings, "<pre><code># a\nb</code></pre>",
                 "<pre><code># a\nb</code></pre>"},
        PassCase{"hash_without_space_is_no_heading", repair_headings, "<pre><code>#tag</code></pre>",
                 "<pre><code>#tag</code></pre>"},
        PassCase{
            "links_not_doubled", link_bare_addresses,
            "<p><a href=\"https://a.test\">https://a.test</a> and http://b.test/x, <em>https://c.test</em></p>",
            "<p><a href=\"https://a.test\">https://a.test</a> and <a href=\"http://b.test/x\">http://b.test/x</a>, "
            "<em><a href=\"https://c.test\">https://c.test</a></em></p>"},
        PassCase{"quoted_address_stops_at_quote", link_bare_addresses, "<p>&quot;https://a.test/q&quot;</p>",
                 "<p>&quot;<a href=\"https://a.test/q\">https://a.test/q</a>&quot;</p>"},
        PassCase{"scheme_alone_is_not_linked", link_bare_addresses, "<p>https:// and http://.</p>",
                 "<p>https:// and http://.</p>"},
        PassCase{"block_lifted_out_of_heading_and_link", lift_blocks,
                 "<h2>a <a href=\"x\">b<div class=\"quillet-chart\">c</div>d</a></h2>",
                 "<h2>a <a href=\"x\">b</a></h2><div class=\"quillet-chart\">c</div><h2><a href=\"x\">d</a></h2>"},
        PassCase{"block_inside_list_item_stays", lift_blocks, "<li>a<pre><code>b</code></pre>c</li>",
                 "<li>a<pre><code>b</code></pre>c</li>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FragmentPass, GridLeavesRunWithGeneratedPictureWhole) {
  // Pictures a, b and c form one run across the line breaks, and the generated b keeps all three
  // out of a grid. The text paragraph ends that run, so d and e are judged on their own and become
  // two tiles.
  Fragment fragment = parse_fragment(
      "<p><img src=\"a\"></p>\n<p><img src=\"b\" class=\"quillet-gen-image\"></p>\n<p><img src=\"c\"></p>"
      "<p>text</p><p><img src=\"d\"></p><p><img src=\"e\"></p>");
  group_image_grid(fragment, {});
  EXPECT_EQ(serialize(fragment),
            "<p><img src=\"a\"></p>\n<p><img src=\"b\" class=\"quillet-gen-image\"></p>\n<p><img src=\"c\"></p>"
            "<p>text</p><div class=\"quillet-img-grid\"><span class=\"quillet-img-tile\"><img src=\"d\"></span>"
            "<span class=\"quillet-img-tile\"><img src=\"e\"></span></div>");
}

}  // namespace
}  // namespace quillet::html
