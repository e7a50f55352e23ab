/*
 * Exercises the steps that turn a message body into content for a PDF, without drawing a page.
 * split_blocks cuts the body into typed blocks, picture_line tells whether a line holds nothing
 * but pictures, parse_inline and plain_inline turn inline markup into text plus spans, and
 * drawable_text replaces characters. read_pdf_settings turns stored values into sizes, from which
 * geometry_of works out measures on the page. The shopping site is shared state, set before
 * split_blocks meets a shopping picture.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/base64.h"
#include "core/render/pdf/pdf_blocks.h"
#include "core/render/pdf/pdf_settings.h"
#include "core/render/pdf/pdf_text.h"
#include "core/render/shopping_site.h"
#include "support/test_support.h"

namespace quillet::pdf {
namespace {

using testing::ScopedEnv;

std::vector<BlockKind> kinds(const std::vector<Block>& blocks) {
  std::vector<BlockKind> out;
  for (const Block& block : blocks) out.push_back(block.kind);
  return out;
}

TEST(PdfBlocks, SplitsTablesPicturesCardsAndCharts) {
  using K = BlockKind;
  // The thumbnail address below contains the third value, gstatic.com/shopping. That makes a
  // single picture an image_row, where other single pictures give image.
  set_shopping_site({"ibp=oshop", "https://www.google.com/search?tbm=shop&q=", "gstatic.com/shopping"});
  const std::string shop = "https://encrypted-tbn0.gstatic.com/shopping?q=tbn:1";
  const std::string chart = "[[QUILLET_CHART:" + base64_encode(R"({"cats":["a"],"series":[{"values":[1]}]})") + "]]";
  const std::string products = "[[QUILLET_PRODUCTS:" + base64_encode(R"([{"t":"x"}])") + "]]";
  struct Case {
    const char* name;
    std::string body;
    std::vector<K> expected;
  };
  const std::vector<Case> cases = {
      {"plain text stays one block", "just text\nmore", {K::text}},
      {"table between text", "before\n| a | b |\n|---|---|\n| 1 | 2 |\nafter", {K::text, K::table, K::text}},
      {"table inside a code fence is code", "```\n| a | b |\n|---|---|\n```", {K::text}},
      {"one-cell header is no table", "| a |\n|---|\n| 1 |", {K::text}},
      {"two picture lines with a blank between form a gallery",
       "![a](https://x/1.png)\n\n![b](https://x/2.png)",
       {K::image_grid}},
      {"a chart picture breaks the run",
       "![a](https://x/1.png)\n![c](https://x/chart.png)\n![b](https://x/2.png)",
       {K::image, K::image, K::image}},
      {"a lone shopping thumbnail is a row", "![s](" + shop + ")", {K::image_row}},
      {"several pictures on one line are a row", "![a](https://x/1.png) ![b](https://x/2.png)", {K::image_row}},
      {"a product marker in a sentence stays text", "see " + products + " here", {K::text}},
      {"a product marker on its own line", products, {K::products}},
      {"a chart marker on its own line", "  " + chart + "  ", {K::chart}},
  };
  for (const Case& c : cases) {
    // The second argument lists chart pictures and the third, empty here, generated ones. A listed
    // chart address ends a run, so picture, chart, picture gives three image blocks and no
    // gallery.
    EXPECT_EQ(kinds(split_blocks(c.body, {"https://x/chart.png"}, {})), c.expected) << c.name;
  }
}

// The header fixes the width at three cells: the row holding only 1 gets two empty cells, and the
// row 1 to 4 loses its 4. Five input lines give four rows because the separator line is not
// stored.
TEST(PdfBlocks, TableRowsArePaddedOrCutToTheHeader) {
  const auto blocks =
      split_blocks("| a | b | c |\n|---|---|---|\n| 1 |\n| 1 | 2 | 3 | 4 |\n| x \\| y | z | w |", {}, {});
  ASSERT_EQ(blocks.size(), 1u);
  const auto& rows = blocks[0].rows;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "", ""}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(rows[3][0], "x | y");
}

TEST(PdfBlocks, GeneratedPicturesNeverJoinAGallery) {
  const auto blocks = split_blocks("![a](https://x/1.png)\n![b](https://x/2.png)", {}, {"https://x/2.png"});
  EXPECT_EQ(kinds(blocks), (std::vector<BlockKind>{BlockKind::image, BlockKind::image}));
}

TEST(PdfBlocks, PictureLineNeedsOnlyPictures) {
  EXPECT_EQ(picture_line("![a](u1)  ![b](u2)").size(), 2u);
  EXPECT_TRUE(picture_line("![a](u1) text").empty());
  EXPECT_TRUE(picture_line("![a](with space)").empty());
  EXPECT_TRUE(picture_line("").empty());
}

TEST(PdfSettings, PageSizesSizesAndLineHeight) {
  struct Case {
    Json settings;
    double width, height;
  };
  // Sizes are in points of 1/72 inch: A4 is 210 by 297 mm, or about 595.28 by 841.89, and letter
  // is 612 by 792. A3 is not taken and gives A4, letter case does not matter, and landscape swaps
  // the two numbers.
  const std::vector<Case> cases = {
      {Json::object(), 595.2756, 841.8898},
      {{{"PDF_PAGE_SIZE", "letter"}}, 612, 792},
      {{{"PDF_PAGE_SIZE", "A3"}}, 595.2756, 841.8898},
      {{{"PDF_PAGE_SIZE", "LETTER"}, {"PDF_LANDSCAPE", true}}, 792, 612},
      {{{"PDF_LANDSCAPE", "yes"}}, 841.8898, 595.2756},
  };
  for (const Case& c : cases) {
    const PdfSettings s = read_pdf_settings(c.settings);
    EXPECT_NEAR(s.page_width, c.width, 0.01) << c.settings.dump();
    EXPECT_NEAR(s.page_height, c.height, 0.01) << c.settings.dump();
  }
  EXPECT_EQ(read_pdf_settings({{"PDF_BODY_FONT_SIZE", "10.5"}}).body_size, 10);
  EXPECT_EQ(read_pdf_settings({{"PDF_BODY_FONT_SIZE", 12}}).body_size, 12);
  EXPECT_EQ(read_pdf_settings({{"PDF_TITLE_FONT_SIZE", "big"}}).title_size, 14);
  {
    // The inner scope ends the override before the checks that follow; while it holds, 13 beats
    // the stored 9.
    ScopedEnv env("PDF_HEADER_FONT_SIZE", "13");
    EXPECT_EQ(read_pdf_settings({{"PDF_HEADER_FONT_SIZE", "9"}}).header_size, 13);
  }
  // The minimum rule wins over a small line spacing.
  EXPECT_NEAR(geometry_of(read_pdf_settings({{"PDF_LINE_SPACING_MM", "1.0"}})).line_height, 13.5, 1e-9);
  // 5 mm is about 14.17 points and so clears 13.5, while the 1 mm above is only 2.83.
  EXPECT_NEAR(geometry_of(read_pdf_settings(Json::object())).line_height, mm(5.0), 1e-9);
  // The margin comes off both sides: 595.28 minus twice 28.35 points leaves about 538.58.
  const Geometry g = geometry_of(read_pdf_settings({{"PDF_MARGIN_MM", "10"}}));
  EXPECT_NEAR(g.width, 595.2756 - 2 * mm(10), 0.01);
}

// The stars around c vanish without leaving a span, and the star inside code stays literal. The
// bare address is linked without its closing bracket and full stop, though both stay in the text.
TEST(PdfInline, MarkupBecomesSpans) {
  const RichText rich = parse_inline("a **b** *c* `d*e` [f](https://f.example/x) https://g.example/y).");
  EXPECT_EQ(rich.text, "a b c d*e f https://g.example/y).");
  ASSERT_EQ(rich.spans.size(), 4u);
  // Offsets count in the text after its marks are removed, with end exclusive.
  const auto text_of = [&](const Span& s) { return rich.text.substr(s.begin, s.end - s.begin); };
  EXPECT_EQ(rich.spans[0].kind, Span::bold);
  EXPECT_EQ(text_of(rich.spans[0]), "b");
  EXPECT_EQ(rich.spans[1].kind, Span::code);
  EXPECT_EQ(text_of(rich.spans[1]), "d*e");
  EXPECT_EQ(rich.spans[2].url, "https://f.example/x");
  EXPECT_EQ(text_of(rich.spans[2]), "f");
  EXPECT_EQ(rich.spans[3].url, "https://g.example/y");
}

TEST(PdfInline, NonWebLinksAndLooseMarksStayText) {
  EXPECT_EQ(parse_inline("[x](javascript:alert(1))").spans.size(), 0u);
  EXPECT_EQ(parse_inline("a ` b").text, "a ` b");
  // plain_inline removes the marks but keeps just the bold span; the code and the link survive as
  // text alone.
  const RichText plain = plain_inline("**bold** `code` [t](https://e.example)");
  EXPECT_EQ(plain.text, "bold code t");
  ASSERT_EQ(plain.spans.size(), 1u);
  EXPECT_EQ(plain.spans[0].kind, Span::bold);
}

TEST(PdfText, DrawableTextIsValidAndUnifiesSquares) {
  EXPECT_EQ(drawable_text("\u2B1B\u25FE\u2B1C\u25FD"), "\u25FC\u25FC\u25FB\u25FB");
  // The explicit length is needed, as a plain literal would end at the NUL byte.
  EXPECT_EQ(drawable_text(std::string("a\0b", 3)), "a b");
  const std::string fixed = drawable_text("bad \xff\xfe end");
  EXPECT_NE(fixed.find("end"), std::string::npos);
  EXPECT_EQ(fixed.find('\xff'), std::string::npos);
}

}  // namespace
}  // namespace quillet::pdf
