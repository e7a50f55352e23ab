/*
 * Checks the markers that stand in message text for code, pictures, captions, product lists and
 * charts, and the functions that turn them into plain text or Markdown. find_markers picks out
 * well-formed markers; replace_markers and the substitute functions swap a marker for its content,
 * remove it or leave it. Code and picture markers carry an index into a list, while product and
 * chart markers carry Base64 of JSON, which is decoded and then laid out as lines or a table.
 * message_text chains the code, picture and caption steps over one message.
 */
#include <gtest/gtest.h>

#include "common/base64.h"
#include "core/render/markers.h"

namespace quillet {
namespace {

// Takes any bytes, so a test can wrap broken UTF-8 or broken JSON in valid Base64 and reach the
// checks behind the Base64 step.
std::string payload(const std::string& json) { return base64_encode(json); }

ImageBlock image(std::string alt, std::string title, std::string src, std::string data_uri = "", bool inline_ = false) {
  ImageBlock block;
  block.alt = std::move(alt);
  block.title = std::move(title);
  block.src = std::move(src);
  block.data_uri = std::move(data_uri);
  block.inline_ = inline_;
  return block;
}

TEST(Base64, RoundTripsAndRefusesBrokenText) {
  for (std::string bytes : {"", "a", "ab", "abc", "abcd", "\xff\x00\x10 日本"}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_decode("YWI"), "ab");  // padding may be left out
  EXPECT_FALSE(base64_decode("YW=I"));
  // A lone character holds 6 bits, too few for one byte.
  EXPECT_FALSE(base64_decode("Y"));
  EXPECT_FALSE(base64_decode("YW*I"));
  EXPECT_FALSE(base64_decode("YQ==="));
}

TEST(MarkerScan, FindsWellFormedMarkersOnly) {
  const std::string text =
      "a [[QUILLET_CODE_BLOCK_0]] b [[QUILLET_CODE_BLOCK_]] [[QUILLET_CODE_BLOCK_1x]] "
      "[[QUILLET_CODE_BLOCK_12]][[QUILLET_IMAGE_3]] [[QUILLET_IMGCAP:x]y]] [[QUILLET_CHART:a b]]";
  const auto code = find_markers(text, MarkerKind::code_block);
  // Just 0 and 12 match: a missing number and the x in 1x spoil the other two. Markers may touch,
  // as 12 and the picture marker do.
  ASSERT_EQ(code.size(), 2u);
  EXPECT_EQ(code[0].index(), 0u);
  EXPECT_EQ(code[1].index(), 12u);
  EXPECT_EQ(find_markers(text, MarkerKind::image).size(), 1u);
  EXPECT_TRUE(find_markers(text, MarkerKind::caption).empty());  // "]" cannot be in a caption
  EXPECT_TRUE(find_markers(text, MarkerKind::chart).empty());    // a space is not Base64
  // The marker is well formed, so it is still a match, but its number overflows and index() is
  // empty. Code that uses the index has to check for that.
  EXPECT_FALSE(find_markers("[[QUILLET_CODE_BLOCK_99999999999999999999999]]", MarkerKind::code_block)[0].index());
  // A replacement that answers nothing keeps the marker as written.
  EXPECT_EQ(replace_markers("a[[QUILLET_IMAGE_1]]b[[QUILLET_IMAGE_2]]", MarkerKind::image,
                            [](const MarkerMatch& m) -> std::optional<std::string> {
                              if (m.index() == 1u) return std::string("X");
                              return std::nullopt;
                            }),
            "aXb[[QUILLET_IMAGE_2]]");
}

// An index past the end removes the marker, but an empty list keeps it: marker 5 disappears with
// two blocks and stays with none. text_to_html differs and leaves an out-of-range marker visible.
// Fenced style adds blank lines on both sides, so the fence starts on its own line even when the
// marker stood between a and b.
TEST(CodeMarkers, SubstituteInRangeRemoveOutOfRangeKeepWithoutBlocks) {
  const std::vector<CodeBlock> two{{"x = 1", "py"}, {"echo", ""}};
  struct Case {
    const char* text;
    std::vector<CodeBlock> blocks;
    CodeMarkerStyle style;
    const char* expected;
  } cases[] = {
      {"see [[QUILLET_CODE_BLOCK_5]]", two, CodeMarkerStyle::plain, "see "},
      {"see [[QUILLET_CODE_BLOCK_5]]", {}, CodeMarkerStyle::plain, "see [[QUILLET_CODE_BLOCK_5]]"},
      {"a[[QUILLET_CODE_BLOCK_0]]b", two, CodeMarkerStyle::plain, "ax = 1b"},
      {"a[[QUILLET_CODE_BLOCK_0]]b", two, CodeMarkerStyle::fenced, "a\n\n```py\nx = 1\n```\n\nb"},
      {"[[QUILLET_CODE_BLOCK_1]]", two, CodeMarkerStyle::fenced, "\n\n```\necho\n```\n\n"},
      {"[[QUILLET_CODE_BLOCK_1]][[QUILLET_CODE_BLOCK_0]]", two, CodeMarkerStyle::plain, "echox = 1"},
      {"no markers", two, CodeMarkerStyle::plain, "no markers"},
      {"[[QUILLET_IMAGE_0]]", two, CodeMarkerStyle::plain, "[[QUILLET_IMAGE_0]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(substitute_code_markers(c.text, c.blocks, c.style), c.expected) << c.text;
}

// The label tries alt first and title second, the mark the other way round. A label drops closing
// brackets, which could end the Markdown link text early, and CR and LF each become a space, hence
// two spaces between x and y. For the mark, a value of spaces alone counts as empty.
TEST(ImageLabels, LabelAndMark) {
  EXPECT_EQ(image_label(image(" a]b ", "t", "")), "ab");
  EXPECT_EQ(image_label(image("", " x\r\ny] ", "")), "x  y");
  EXPECT_EQ(image_mark(image("alt", "", "")), "[画像: alt]");
  EXPECT_EQ(image_mark(image("alt", " Title\nline ", "")), "[画像: Title line]");
  EXPECT_EQ(image_mark(image("", "", "")), "[画像]");
  EXPECT_EQ(image_mark(image(" ", " ", "")), "[画像]");
}

TEST(ImageMarkers, EachModeAndRange) {
  const std::vector<ImageBlock> blocks{
      image("a]b", "", "https://x/p.png"),                             // 0: web picture
      image("", "", ""),                                               // 1: nothing to show
      image("thumb", "", "https://x/t.png", "", /*inline_=*/true),     // 2: inline thumbnail
      image("d", "T", "https://x/d.png", "data:image/png;base64,AA"),  // 3: captured
  };
  // Link mode falls back to the mark for an inline picture or one without an address. Embed mode
  // gives a picture its own paragraph, keeps an inline one within the line, and for picture 3 uses
  // the captured data rather than the address. Index 4 is one past the end, so its marker is
  // removed.
  struct Case {
    const char* text;
    ImageMarkerMode mode;
    const char* expected;
  } cases[] = {
      {"[[QUILLET_IMAGE_0]]", ImageMarkerMode::link, "[ab](https://x/p.png)"},
      {"[[QUILLET_IMAGE_1]]", ImageMarkerMode::link, "[画像]"},
      {"[[QUILLET_IMAGE_2]]", ImageMarkerMode::link, "[画像: thumb]"},
      {"[[QUILLET_IMAGE_3]]", ImageMarkerMode::link, "[d](https://x/d.png)"},
      {"x[[QUILLET_IMAGE_0]]y", ImageMarkerMode::embed, "x\n\n![ab](https://x/p.png)\n\ny"},
      {"x[[QUILLET_IMAGE_2]]y", ImageMarkerMode::embed, "x![thumb](https://x/t.png)y"},
      {"[[QUILLET_IMAGE_3]]", ImageMarkerMode::embed, "\n\n![d](data:image/png;base64,AA)\n\n"},
      {"[[QUILLET_IMAGE_1]]", ImageMarkerMode::embed, "[画像]"},
      {"[[QUILLET_IMAGE_0]]", ImageMarkerMode::mark, "[画像: a]b]"},
      {"[[QUILLET_IMAGE_3]]", ImageMarkerMode::mark, "[画像: T]"},
      {"a[[QUILLET_IMAGE_4]]b", ImageMarkerMode::mark, "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(substitute_image_markers(c.text, blocks, c.mode), c.expected) << c.text;
  EXPECT_EQ(substitute_image_markers("[[QUILLET_IMAGE_0]]", {}, ImageMarkerMode::mark), "[[QUILLET_IMAGE_0]]");
  // With neither alt nor title, the link text is the bare mark, so the address stays reachable.
  ImageBlock unlabeled = image("", "", "https://x/u.png");
  EXPECT_EQ(substitute_image_markers("[[QUILLET_IMAGE_0]]", {unlabeled}, ImageMarkerMode::link),
            "[画像](https://x/u.png)");
}

// Only the outer spaces of a caption are trimmed, so the colon and space inside "Source: site"
// stay. A blank caption gives nothing, not even the stars.
TEST(CaptionMarkers, EmphasisOrNothing) {
  EXPECT_EQ(substitute_caption_markers_text("pic\n[[QUILLET_IMGCAP: Source: site ]]"), "pic\n*Source: site*");
  EXPECT_EQ(substitute_caption_markers_text("a[[QUILLET_IMGCAP:]]b[[QUILLET_IMGCAP:  ]]c"), "abc");
}

TEST(MessageText, ChainsCodeImagesAndCaptions) {
  Message m;
  m.text = "[[QUILLET_CODE_BLOCK_0]] [[QUILLET_IMAGE_0]] [[QUILLET_IMGCAP:c]]";
  m.code_blocks = {{"body", "sh"}};
  m.image_blocks = {image("alt", "", "https://x/a.png")};
  EXPECT_EQ(message_text(m, CodeMarkerStyle::plain, ImageMarkerMode::mark), "body [画像: alt] *c*");
  // Passing nullopt skips the picture step alone; code and caption markers are still replaced.
  EXPECT_EQ(message_text(m, CodeMarkerStyle::plain, std::nullopt), "body [[QUILLET_IMAGE_0]] *c*");
  // A code body that itself holds a marker text is not expanded again as an image.
  m.code_blocks = {{"[[QUILLET_IMAGE_0]]", ""}};
  m.text = "[[QUILLET_CODE_BLOCK_0]]";
  EXPECT_EQ(message_text(m, CodeMarkerStyle::plain, std::nullopt), "[[QUILLET_IMAGE_0]]");
}

TEST(Payloads, BrokenOrWrongTypeGiveEmptyValues) {
  struct Case {
    std::string base64;
    bool products_empty;
    bool chart_empty;
  } cases[] = {
      {"!!!", true, true},                           // not Base64 (and not even a marker body)
      {payload("\xff\xfe"), true, true},             // not UTF-8
      {payload("[1, "), true, true},                 // not JSON
      {payload("{\"cats\":[\"a\"]}"), true, false},  // an object is no product list
      {payload("[{\"t\":\"x\"}]"), false, true},     // a list is no chart
      {payload("\"text\""), true, true},
      {"", true, true},
  };
  // Decoding reports no error: a bad payload gives an empty array for products and an empty object
  // for charts. The type checks matter because a null value would also pass as empty.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_products_payload(c.base64).empty(), c.products_empty) << c.base64;
    EXPECT_TRUE(decode_products_payload(c.base64).is_array());
    EXPECT_EQ(decode_chart_payload(c.base64).empty(), c.chart_empty) << c.base64;
    EXPECT_TRUE(decode_chart_payload(c.base64).is_object());
  }
}

// Parts are joined by slashes, and a missing one leaves no gap. What is shown depends on k:
// without it, c appears but m and n do not; with hero, m appears and n follows r in brackets; with
// block, c and m are both left out. An n without r is dropped. Entries that are not objects, or
// have nothing to show, give no line.
TEST(ProductsText, OneLinePerItemByItsKind) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"([{"t":"Lamp"}])", "Lamp"},
      {R"([{"k":"hero","t":"Lamp","p":"$5","m":"Shop","r":4.5,"n":120}])", "Lamp / $5 / Shop / ★4.5 (120)"},
      {R"([{"t":"Lamp","p":"$5","c":"  bright ","m":"Shop","r":4,"n":3}])", "Lamp / $5 / bright / ★4"},
      {R"([{"k":"block","t":"Lamp","c":"x","m":"y","r":"4.0"}])", "Lamp / ★4.0"},
      {R"([{"k":"hero","t":"Lamp","n":9}])", "Lamp"},
      {R"([{"p":1200.0}, 7, "x", null, {"t":"  "}, {"t":"B"}])", "1200\nB"},
      {R"([])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(products_as_text(Json::parse(c.json)), c.expected) << c.json;
}

// Each entry in series gets a column, even the string "bad". A missing or empty label becomes 値
// plus the one-based position, so the second column is 値2. Each entry in cats gets a row, and
// values that run short leave blank cells. Without usable cats or series the result is empty, even
// when there is a title.
TEST(ChartText, TitleDescriptionAndTable) {
  EXPECT_EQ(chart_as_text(Json::parse(R"({"cats":["a","b"],"series":[{"values":[1.0,2.5]}]})")),
            "| 項目 | 値1 |\n|---|---|\n| a | 1 |\n| b | 2.5 |");
  EXPECT_EQ(chart_as_text(Json::parse(
                R"({"title":"T","description":"D","cats":["a","b"],
                    "series":[{"label":"x","values":[3]},{"label":"","values":["n/a"]},"bad"]})")),
            "T\nD\n\n| 項目 | x | 値2 | 値3 |\n|---|---|---|---|\n| a | 3 | n/a |  |\n| b |  |  |  |");
  EXPECT_EQ(chart_as_text(Json::parse(R"({"title":"T","cats":[],"series":[{"values":[1]}]})")), "");
  EXPECT_EQ(chart_as_text(Json::parse(R"({"cats":["a"],"series":[]})")), "");
  EXPECT_EQ(chart_as_text(Json::parse(R"({"cats":"a","series":[{"values":[1]}]})")), "");
}

TEST(PayloadMarkers, ReplacedInPlaceOrByNothing) {
  const std::string products = "[[QUILLET_PRODUCTS:" + payload(R"([{"t":"Lamp","p":"5"}])") + "]]";
  EXPECT_EQ(substitute_product_markers_text("Buy: " + products + " now"), "Buy: Lamp / 5 now");
  // An object is valid JSON but no product list, so just the marker goes and x and y close up.
  EXPECT_EQ(substitute_product_markers_text("x[[QUILLET_PRODUCTS:" + payload("{}") + "]]y"), "xy");
  EXPECT_EQ(substitute_product_markers_text("x[[QUILLET_PRODUCTS:]]y"), "xy");
  const std::string chart = "[[QUILLET_CHART:" + payload(R"({"cats":["a"],"series":[{"values":[0.1]}]})") + "]]";
  EXPECT_EQ(substitute_chart_markers_text(chart), "| 項目 | 値1 |\n|---|---|\n| a | 0.1 |");
  EXPECT_EQ(substitute_chart_markers_text("x[[QUILLET_CHART:" + payload("[1]") + "]]y"), "xy");
}

// Whole doubles lose their fraction, and 0.1 keeps its short form instead of a long run of digits.
// 1e20 lies past the largest 64-bit integer, about 1.8e19, so it cannot be printed by way of one.
TEST(DisplayText, NumbersAndOtherValues) {
  struct Case {
    Json value;
    const char* expected;
  } cases[] = {{Json(3.0), "3"},
               {Json(-2.0), "-2"},
               {Json(2.5), "2.5"},
               {Json(0.1), "0.1"},
               {Json(1e20), "100000000000000000000"},
               {Json(7), "7"},
               {Json("x"), "x"},
               {Json(nullptr), ""},
               {Json(true), "true"}};
  for (const auto& c : cases) EXPECT_EQ(json_display_text(c.value), c.expected) << c.value.dump();
}

}  // namespace
}  // namespace quillet
