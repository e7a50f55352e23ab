// Pathological message texts render to a valid page without crashing; the time they take is
// measured by bench_render_html, not asserted here.
#include <gtest/gtest.h>

#include "common/text.h"
#include "core/render/html/html_renderer.h"
#include "html_test_support.h"

namespace quillet {
namespace {

using html_test::kGemini;
using html_test::message;
using html_test::RenderEnv;

std::string repeat(std::string_view part, std::size_t n) {
  std::string out;
  // The final size is reserved at once, so the long inputs below are not copied again and again
  // while they grow.
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

std::string nested_list_lines(std::size_t levels) {
  std::string out;
  // Each level is indented two more spaces, the width of "- ", which places it inside the item
  // above. The text grows with the square of the levels: 1500 of them already make about 2.3 MB.
  for (std::size_t i = 0; i < levels; ++i) out += std::string(i * 2, ' ') + "- level\n";
  return out;
}

std::string wide_table(std::size_t columns) {
  // The three rows have the same number of cells, which a Markdown table needs. Two columns give
  // "| h | h |", "|---|---|" and "| c | c |".
  return "|" + repeat(" h |", columns) + "\n|" + repeat("---|", columns) + "\n|" + repeat(" c |", columns) + "\n";
}

// The code blocks are reached through markers in the text, where the number is an index into the
// list. The last field is a piece of the input or markup that has to survive in the page.
struct BadCase {
  const char* name;
  std::string text;
  std::vector<CodeBlock> code;
  std::string must_contain;
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, RendersAValidPage) {
  const BadCase& c = GetParam();
  for (const char* role : {"assistant", "user"}) {
    // Built before the render, which reads its style and switches from the environment.
    RenderEnv env;
    const std::string page = render_html("t", "", "", {message(role, c.text, c.code)}, std::nullopt, false, kGemini);
    EXPECT_TRUE(is_valid_utf8(page)) << role;
    EXPECT_NE(page.find(c.must_contain), std::string::npos) << role;
    // Comparing with an empty list, rather than asking for emptiness, prints the parser's errors
    // and their surroundings when a case fails.
    EXPECT_EQ(html_test::html5_errors(page), std::vector<std::string>{}) << role;
  }
}

// The function at the end turns each case name into the test's name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCase{"nested_lists_on_one_line", repeat("- ", 10000) + "deep", {}, "deep"},
        BadCase{"nested_quotes_on_one_line", repeat(">", 10000) + " deep", {}, "deep"},
        BadCase{"nested_quotes_by_line", repeat("> ", 3000) + "a\n" + repeat(">", 3000) + " b\n", {}, " b"},
        BadCase{"nested_list_lines", nested_list_lines(1500), {}, "level"},
        BadCase{"nested_emphasis", repeat("*a **b ", 5000) + "end", {}, "end"},
        BadCase{"nested_brackets", repeat("[", 20000) + "x" + repeat("](y)", 100), {}, "x"},
        BadCase{
            "one_megabyte_line", repeat("word <b>&amp; ", 80000) + "https://x.test/" + repeat("p", 1000), {}, "word"},
        BadCase{"unbalanced_fences", repeat("```\ncode\n", 1001) + "~~~~\n", {}, "code"},
        BadCase{"table_with_1000_columns", wide_table(1000), {}, "c"},
        BadCase{"unknown_language_code", "[[QUILLET_CODE_BLOCK_0]]", {{"@@@ ??? !!!", "klingon"}}, "@@@ ??? !!!"},
        BadCase{
            "invalid_utf8_and_controls", "bad \xFF\xFE bytes \xC3( and \x01\x7F nul\x00 end \xEF\xBF\xBF", {}, "bytes"},
        BadCase{"invalid_utf8_in_code", "[[QUILLET_CODE_BLOCK_0]]", {{"x = '\xC0\xAF'", "python\xFF"}}, "x ="},
        BadCase{"many_markers",
                repeat("[[QUILLET_CODE_BLOCK_0]] [[QUILLET_IMAGE_0]] [[QUILLET_PRODUCTS:W10=]]", 2000),
                {{"b", ""}},
                "<pre>"},
        BadCase{"broken_marker_pieces",
                "[[QUILLET_CODE_BLOCK_]] [[QUILLET_IMGCAP:x [[QUILLET_CHART:@@]] [[QUILLET_",
                {},
                "QUILLET"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadInput, NulBytesInsideTextAreKept) {
  RenderEnv env;
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // just "a".
  const std::string text("a\0b", 3);
  const std::string page = render_html("t", "", "", {message("assistant", text)}, std::nullopt, false, kGemini);
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xBD
  // escape.
  EXPECT_NE(page.find("a\xEF\xBF\xBD"
                      "b"),
            std::string::npos);  // shown as U+FFFD
}

TEST(BadInput, TextTooLongForTheConverterStaysPlainParagraphs) {
  // The converter needs many times its input; past its bound the text is shown as written.
  RenderEnv env;
  // The filler is 13 bytes long, so 400,000 repeats make 5.2 million bytes. The largest case above
  // that must still be converted has a little over one million from its repeated words.
  const std::string text = "**bold** start\n\n" + repeat("filler words ", 400'000) + "\n\nend";
  const std::string page = render_html("t", "", "", {message("assistant", text)}, std::nullopt, false, kGemini);
  // Both checks are needed: no bold markup was made, and the asterisks are still there as typed.
  EXPECT_EQ(page.find("<strong>"), std::string::npos);
  EXPECT_NE(page.find("**bold** start"), std::string::npos);
  EXPECT_NE(page.find("end"), std::string::npos);
}

}  // namespace
}  // namespace quillet
