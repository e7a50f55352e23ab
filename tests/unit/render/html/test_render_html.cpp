/*
 * Renders whole pages with render_html and searches them for exact pieces of markup. A RenderEnv
 * created first in each test selects layout and font, with the modern layout when no argument is
 * given, and page_of supplies the fixed title, time and tag. Two parameterized suites cover
 * literal user text and font names; the other tests cover roles, pictures, product and chart
 * markers, metadata and settings. The last test renders one large conversation in both layouts and
 * checks the page as a whole.
 */
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/render/html/html_renderer.h"
#include "core/render/html/html_tree.h"
#include "core/render/markers.h"
#include "core/settings/settings_store.h"
#include "html_test_support.h"

namespace quillet {
namespace {

using html_test::count_of;
using html_test::kGemini;
using html_test::message;
using html_test::picture;
using html_test::RenderEnv;
using html_test::tiny_png;

// Tests that need another title, no tags, an empty address or a settings snapshot call render_html
// themselves.
std::string page_of(const std::vector<Message>& messages, const std::string& url = "https://gemini.google.com/app/x",
                    bool temporary = false) {
  return render_html("Title", url, "2026-01-02 03:04:05", messages, std::string("#tag"), temporary, kGemini);
}

// The content of the first user message of a page.
std::string first_content(const std::string& page) {
  // This class pair belongs to the modern layout. A page without it gives an empty string, so a
  // comparison with expected content fails instead of reading from a wrong place.
  const std::size_t at = page.find("<div class=\"content prose\">");
  if (at == std::string::npos) return "";
  // 27 is the length of the start tag searched for above, and both have to change together.
  const std::size_t begin = at + 27;
  // The end is the run of tags closing content, bubble and section. A block inside the content
  // that ends in a div is still returned whole, because the match needs the section end right
  // after two div ends.
  return page.substr(begin, page.find("</div></div></section>", begin) - begin);
}

// The messages are built when GoogleTest registers the cases, before any RenderEnv exists, so they
// cannot depend on it.
struct UserCase {
  const char* name;
  Message message;
  std::string expected_content;
};

class UserRenderer : public ::testing::TestWithParam<UserCase> {};

TEST_P(UserRenderer, ShowsTextLiterally) {
  RenderEnv env;
  const std::string page = page_of({GetParam().message});
  // Compares the complete content, so stray empty paragraphs or spaces fail the case too.
  EXPECT_EQ(first_content(page), GetParam().expected_content);
}

// A line with only spaces or tabs separates paragraphs, and CRLF counts as one line break. Code
// marker 9 with two blocks disappears along with the space before it, but a marker in a message
// without code blocks stays as text. A shared link needs a single line with text before the
// address: an address alone, or one on a second line, stays plain paragraph text without a link.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserRenderer,
    ::testing::Values(
        UserCase{"heading_and_bold_stay_literal", message("user", "## Plan\n**bold**"), "<p>## Plan<br>**bold**</p>"},
        UserCase{"markup_and_entities_escaped", message("user", "<i>x</i> &amp;"),
                 "<p>&lt;i&gt;x&lt;/i&gt; &amp;amp;</p>"},
        UserCase{"paragraphs_at_blank_lines_one_a_line", message("user", "one\n  \t\ntwo\r\nthree\n\nfour"),
                 "<p>one</p>\n<p>two<br>three</p>\n<p>four</p>"},
        UserCase{"out_of_range_code_marker_vanishes",
                 message("user", "see [[QUILLET_CODE_BLOCK_9]]", {{"a", ""}, {"b", ""}}), "<p>see</p>"},
        UserCase{"code_marker_becomes_block",
                 message("user", "run\n[[QUILLET_CODE_BLOCK_0]]\nthen", {{"a < b", "sql"}}),
                 "<p>run</p><div class=\"codewrap\"><div class=\"codelang\">SQL</div><pre class=\"pyg\"><code "
                 "class=\"language-sql\">a &lt; b</code></pre></div><p>then</p>"},
        UserCase{"code_marker_kept_without_code_blocks", message("user", "see [[QUILLET_CODE_BLOCK_0]]"),
                 "<p>see [[QUILLET_CODE_BLOCK_0]]</p>"},
        UserCase{
            "picture_marker_becomes_picture_paragraph",
            message("user", "look [[QUILLET_IMAGE_0]]", {}, {picture("A \"cat\"", tiny_png(1))}),
            "<p>look</p><p class=\"quillet-image\"><img src=\"" + tiny_png(1) + "\" alt=\"A &quot;cat&quot;\"></p>"},
        UserCase{"picture_without_source_shows_its_mark", message("user", "[[QUILLET_IMAGE_0]]", {}, {picture("", "")}),
                 "<p>[画像]</p>"},
        UserCase{"one_line_ending_in_address_gets_shared_link",
                 message("user", "Please read this https://ex.test/a?b=1&c=2"),
                 "<p>Please read this</p><p class=\"shared-link-url\"><a "
                 "href=\"https://ex.test/a?b=1&amp;c=2\">https://ex.test/a?b=1&amp;c=2</a></p>"},
        UserCase{
            "address_right_after_japanese_text", message("user", "これを見てhttps://ex.test/p"),
            "<p>これを見て</p><p class=\"shared-link-url\"><a href=\"https://ex.test/p\">https://ex.test/p</a></p>"},
        UserCase{"two_lines_ending_in_address_stay_paragraph", message("user", "Read\nhttps://ex.test/a"),
                 "<p>Read<br>https://ex.test/a</p>"},
        UserCase{"address_alone_is_no_shared_link", message("user", "https://ex.test/a"), "<p>https://ex.test/a</p>"},
        UserCase{"blank_text", message("user", " \n "), "<p></p>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderHtml, RoleTableGivesClassesAndLabels) {
  RenderEnv env;
  Message named = message("assistant", "hi");
  // Replaces the assistant label Gemini and holds markup characters, so the check below also shows
  // that the label is escaped.
  named.display_role = "Gemini <Pro>";
  const std::string page = page_of({message("user", "u"), message("assistant", "a"), named, message("system", "s"),
                                    message("tool", "t"), message("participant", "p"), message("critic", "c")});
  EXPECT_NE(page.find("<section class=\"msg user\"><div class=\"role user-label\">User</div><div class=\"bubble\">"),
            std::string::npos);
  EXPECT_NE(
      page.find("<section class=\"msg assistant\"><div class=\"assistant-head\"><span class=\"assistant-glyph\" "
                "aria-hidden=\"true\"></span><span class=\"role\">Gemini</span></div><div class=\"content prose\">"),
      std::string::npos);
  EXPECT_NE(page.find("<span class=\"role\">Gemini &lt;Pro&gt;</span>"), std::string::npos);
  EXPECT_NE(page.find("<section class=\"msg system\"><div class=\"content prose\"><p>s</p>"), std::string::npos);
  // The label comes from the translation table, so the check holds in whichever language is
  // active.
  EXPECT_NE(page.find("<section class=\"msg tool\"><div class=\"bubble\"><div class=\"role\">" +
                      html::escape_html(t("role.tool")) + "</div>"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"role participant-label\">" + html::escape_html(t("role.participant")) + "</div>"),
            std::string::npos);
  // The role critic has no entry of its own and falls back to the class message with the label
  // Message.
  EXPECT_NE(page.find("<section class=\"msg message\"><div class=\"bubble\"><div class=\"role\">Message</div>"),
            std::string::npos);
}

TEST(RenderHtml, ParticipantNameShownOncePerRun) {
  RenderEnv env;
  // The name shown for a participant comes from display_role, so runs are formed by equal names in
  // neighbouring messages.
  auto by = [](const char* name, const char* text) {
    Message m = message("participant", text);
    m.display_role = name;
    return m;
  };
  const std::string page = page_of(
      {by("Alice", "1"), by("Alice", "2"), by("Alice", "3"), by("Bob", "4"), message("user", "5"), by("Bob", "6")});
  // Messages 1 to 3 share one label, and the change of name at message 4 starts a new run.
  EXPECT_EQ(count_of(page, ">Alice</div>"), 1u);
  EXPECT_EQ(count_of(page, ">Bob</div>"), 2u);  // a user message between ends the run
}

TEST(RenderHtml, ParticipantPicturesShownApartFromText) {
  RenderEnv env;
  // The text refers to picture 0 only, yet both pictures belong to the message and come out as a
  // grid in a content block of their own.
  Message m = message("participant", "Photos [[QUILLET_IMAGE_0]] **nice**", {},
                      {picture("one", tiny_png(1)), picture("two", tiny_png(2))});
  const std::string page = page_of({m});
  EXPECT_NE(page.find("<div class=\"content prose\"><div class=\"quillet-img-grid\">"), std::string::npos);
  // Two spaces remain where the marker stood. Unlike user text, participant text is read as
  // Markdown, so the stars become strong.
  EXPECT_NE(page.find("<div class=\"bubble\"><div class=\"content prose\"><p>Photos  <strong>nice</strong></p>"),
            std::string::npos);

  Message attachment = message("participant", "[[QUILLET_IMAGE_0]]", {}, {picture("one", tiny_png(1))});
  attachment.attachment_only = true;
  const std::string only = page_of({attachment});
  EXPECT_NE(only.find("<section class=\"msg participant attachment-only\">"), std::string::npos);
  // With attachment_only set there must be no bubble at all, not even an empty one.
  EXPECT_EQ(only.find("class=\"bubble\""), std::string::npos);
}

TEST(RenderHtml, UserMessageSplitIntoPartsAtSeparator) {
  RenderEnv env;
  // The first separator uses CRLF and the second LF. Both split, and each of the three parts gets
  // its own user section.
  const std::string page = page_of({message("user", "first\r\n\r\n---\r\n\r\nsecond\n\n---\n\nthird")});
  EXPECT_EQ(count_of(page, "<section class=\"msg user\">"), 3u);
  EXPECT_NE(page.find("<p>second</p>"), std::string::npos);
  // Assistant text keeps its rule.
  EXPECT_NE(page_of({message("assistant", "a\n\n---\n\nb")}).find("<hr>"), std::string::npos);
}

TEST(RenderHtml, CodeMarkerNineOfTwoVisibleForAssistantOnly) {
  RenderEnv env;
  const std::vector<CodeBlock> two{{"a", ""}, {"b", ""}};
  // For an index outside the list the assistant keeps the marker as visible text, while the same
  // marker in user text is removed. The second search uses just the start of the marker, so a
  // leftover piece would be found as well.
  EXPECT_NE(page_of({message("assistant", "x [[QUILLET_CODE_BLOCK_9]]", two)}).find("[[QUILLET_CODE_BLOCK_9]]"),
            std::string::npos);
  EXPECT_EQ(page_of({message("user", "x [[QUILLET_CODE_BLOCK_9]]", two)}).find("QUILLET_CODE_BLOCK"),
            std::string::npos);
}

TEST(RenderHtml, LonePicturesFormGridUnlessGeneratedOrChart) {
  RenderEnv env;
  // Each marker stands on its own line with nothing beside it, which is what makes the pictures
  // lone and fit for a grid.
  const std::string two = "[[QUILLET_IMAGE_0]]\n[[QUILLET_IMAGE_1]]";
  const std::string grid =
      page_of({message("assistant", two, {}, {picture("a", tiny_png(1)), picture("b", tiny_png(2))})});
  EXPECT_NE(grid.find("<div class=\"quillet-img-grid\"><span class=\"quillet-img-tile\"><img src=\"" + tiny_png(1) +
                      "\" alt=\"a\"></span><span class=\"quillet-img-tile\"><img src=\"" + tiny_png(2)),
            std::string::npos);

  ImageBlock generated = picture("g", tiny_png(3));
  // One generated picture is enough to keep the ordinary one beside it out of a grid as well.
  generated.gen = true;
  const std::string gen = page_of({message("assistant", two, {}, {picture("a", tiny_png(1)), generated})});
  // The search text includes the closing quote and bracket, so a style rule that merely names the
  // class would not match.
  EXPECT_EQ(gen.find("quillet-img-grid\">"), std::string::npos);
  EXPECT_NE(gen.find("<img src=\"" + tiny_png(3) + "\" alt=\"g\" class=\"quillet-gen-image\">"), std::string::npos);

  ImageBlock chart = picture("c", tiny_png(4));
  chart.render_as = "chart";
  const std::string charts = page_of({message("assistant", two, {}, {chart, picture("a", tiny_png(1))})});
  EXPECT_EQ(charts.find("quillet-img-grid\">"), std::string::npos);
  // Both pictures, the chart and the ordinary one, stay in paragraphs of their own.
  EXPECT_EQ(count_of(charts, "<p><img "), 2u);

  // A single picture is never a grid; a picture paragraph with text beside it is not lone.
  EXPECT_EQ(page_of({message("assistant", "[[QUILLET_IMAGE_0]]\n\ntext [[QUILLET_IMAGE_1]]", {},
                             {picture("a", tiny_png(1)), picture("b", tiny_png(2))})})
                .find("quillet-img-grid\">"),
            std::string::npos);
}

TEST(RenderHtml, CaptionsShoppingTilesAndUnsafePictures) {
  RenderEnv env;
  ImageBlock shop;
  shop.alt = "shoe";
  // The host is partly in upper case. The picture must still become a shopping tile, and its
  // address is written out unchanged.
  shop.src = "https://encrypted-tbn0.GSTATIC.com/shopping?q=tbn:1";
  shop.inline_ = true;
  ImageBlock script;
  script.alt = "bad";
  script.src = "javascript:alert(1)";
  const std::string page =
      page_of({message("assistant",
                       "[[QUILLET_IMGCAP: Source: site ]]\n\nA [[QUILLET_IMAGE_0]] tile and [[QUILLET_IMGCAP:credit]] "
                       "text [[QUILLET_IMGCAP: ]].\n\n[[QUILLET_IMAGE_1]]",
                       {}, {shop, script})});
  // A caption alone in its paragraph turns that paragraph into the source line and is trimmed.
  // Inside a sentence it becomes a span, and a blank caption leaves nothing, so the text ends with
  // a space before the full stop.
  EXPECT_NE(page.find("<p class=\"img-source\">Source: site</p>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"shop-tile\"><img src=\"https://encrypted-tbn0.GSTATIC.com/shopping?q=tbn:1\" "
                      "alt=\"shoe\"></span> tile and <span class=\"img-source\">credit</span> text ."),
            std::string::npos);
  // Searches the whole page, so the script address may not survive as a picture source, a link or
  // plain text.
  EXPECT_EQ(page.find("javascript:"), std::string::npos);
}

TEST(RenderHtml, ProductCardsAndChartsReplaceTheirMarkers) {
  RenderEnv env;
  // The entry 7 is no object and is skipped, so the row closes right after one card. The
  // description is trimmed, and the count n does not appear on a card of this kind.
  const std::string products = base64_encode(R"([{"t":"Shoe","p":"$5","c":" comfy ","r":4.5,"n":10},7])");
  // The field q replaces the title as search text. In the link the ampersand becomes %26 and the
  // space %20, while the slash stays.
  const std::string hero = base64_encode(R"([{"k":"hero","t":"Mixer","m":"Shop","r":4,"n":12,"q":"a&b/c d"}])");
  // Bar widths are relative to the largest value: 2.5 gives 100.0% and 1.0 gives 1.0 / 2.5 =
  // 40.0%. The value label drops the zero fraction, so 1.0 is shown as 1.
  const std::string chart =
      base64_encode(R"({"title":"T","cats":["a","b"],"series":[{"label":"s","values":[1.0,2.5]}]})");
  const std::string page =
      page_of({message("assistant", "[[QUILLET_PRODUCTS:" + products + "]]\n\nsee [[QUILLET_PRODUCTS:" + hero +
                                        "]] and\n\n[[QUILLET_CHART:" + chart +
                                        "]]\n\n[[QUILLET_CHART:bm90IGpzb24=]]\n\n[[QUILLET_PRODUCTS:e30=]]")});
  // The absence checks below look at the body alone, because a stylesheet in the head may name the
  // same classes.
  const std::string body = page.substr(page.find("<body>"));
  EXPECT_NE(
      page.find("<div class=\"quillet-prod-row\"><a class=\"quillet-prod-card quillet-prod-link\" "
                "href=\"https://www.google.com/search?tbm=shop&amp;q=Shoe\" target=\"_blank\" rel=\"noopener\">"
                "<div class=\"quillet-prod-name\">Shoe</div><div class=\"quillet-prod-price\">$5</div>"
                "<div class=\"quillet-prod-desc\">comfy</div><div class=\"quillet-prod-rating\">★4.5</div></a></div>"),
      std::string::npos);
  // A product marker in the middle of a sentence ends the paragraph before the card, since a block
  // cannot stand inside a p.
  EXPECT_NE(page.find("<p>see </p><a class=\"quillet-prod-hero quillet-prod-link\" "
                      "href=\"https://www.google.com/search?tbm=shop&amp;q=a%26b/c%20d\""),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"quillet-prod-shop\">Shop</div><div class=\"quillet-prod-rating\">★4 (12)</div>"),
            std::string::npos);
  EXPECT_NE(page.find("<span class=\"quillet-chart-label\">b</span><div class=\"quillet-chart-bars\"><div "
                      "class=\"quillet-chart-barline\"><span class=\"quillet-chart-bar\" "
                      "style=\"width:100.0%;background:#6ab0f3\"></span><span class=\"quillet-chart-val\">2.5</span>"),
            std::string::npos);
  EXPECT_NE(page.find("style=\"width:40.0%;background:#6ab0f3\"></span><span class=\"quillet-chart-val\">1</span>"),
            std::string::npos);
  EXPECT_EQ(body.find("quillet-chart-legend"), std::string::npos);  // one series
  EXPECT_EQ(body.find("QUILLET_"), std::string::npos);              // broken payloads render as nothing
  // Taking a marker out of its paragraph must not leave an empty paragraph behind.
  EXPECT_EQ(body.find("<p></p>"), std::string::npos);
}

TEST(RenderHtml, SimpleLayoutHasNoHeadersNorColours) {
  RenderEnv env("simple");
  const std::string page = page_of({message("assistant", "```python\nx = 1\n```"), message("user", "u")});
  EXPECT_EQ(page.find("codewrap"), std::string::npos);
  EXPECT_EQ(page.find("pyg"), std::string::npos);
  EXPECT_EQ(page.find("viewport"), std::string::npos);
  // The language class is still written, but the code has no token spans.
  EXPECT_NE(page.find("<pre><code class=\"language-python\">x = 1\n</code></pre>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"msg assistant\"><div class=\"role\">Gemini</div><div class=\"content\">"),
            std::string::npos);
  EXPECT_NE(page.find("<body><div class=\"container\"><h1>Title</h1><div class=\"meta\">"), std::string::npos);
  EXPECT_NE(page.find("font:16px/1.6 -apple-system,BlinkMacSystemFont,Segoe UI,Helvetica,Arial"), std::string::npos);
}

TEST(RenderHtml, LayoutAndFontReadFromTheSnapshotNotTheSettingsFile) {
  // No style is given here, because HTML_STYLE in the environment would overrule the snapshots
  // passed below.
  RenderEnv env(nullptr);
  const Json snapshot = {{"HTML_STYLE", "simple"}, {"HTML_FONT_FAMILY", "Noto Sans"}};
  // Passes the snapshot as the last argument, which page_of leaves out.
  const auto render = [&](const Json& settings) {
    return render_html("Title", "", "", {message("assistant", "a")}, std::nullopt, false, kGemini, settings);
  };
  const std::string page = render(snapshot);
  // Only the modern layout writes a main element, so its presence tells the two layouts apart here
  // and in the next test.
  EXPECT_EQ(page.find("<main"), std::string::npos);
  // A family name with a space is put in quotes before the rest of the stack.
  EXPECT_NE(page.find("font:16px/1.6 'Noto Sans',-apple-system"), std::string::npos);
  save_settings(snapshot);  // the file is not the renderer's business: an empty snapshot gives the defaults
  EXPECT_NE(render(Json::object()).find("<main"), std::string::npos);
  testing::ScopedEnv style("HTML_STYLE", "modern");  // the environment wins over the snapshot
  EXPECT_NE(render(snapshot).find("<main"), std::string::npos);
}

TEST(RenderHtml, AnyOtherStyleValueGivesSimpleLayout) {
  // A missing style gives the modern layout, but a value that is set and not recognised gives the
  // simple one.
  RenderEnv env("Fancy");
  EXPECT_EQ(page_of({message("assistant", "a")}).find("<main"), std::string::npos);
}

TEST(RenderHtml, ModernLayoutColoursAndHeadsCode) {
  RenderEnv env;
  const std::string page = page_of({message("assistant", "```py\ndef f(): pass\n```\n\n```\nplain\n```")});
  // The heading shows the full language name Python, while the class keeps py as written in the
  // fence.
  EXPECT_NE(page.find("<div class=\"codewrap\"><div class=\"codelang\">Python</div><pre class=\"pyg\"><code "
                      "class=\"language-py\"><span class=\"kw\">def</span>"),
            std::string::npos);
  // The second fence names no language and its content gives no guess, so it gets neither a
  // heading nor the pyg class.
  EXPECT_NE(page.find("<pre><code>plain\n</code></pre>"), std::string::npos);
  EXPECT_NE(page.find(".prose .pyg .kw{"), std::string::npos);
  EXPECT_NE(page.find("@media (prefers-color-scheme:dark){:root{--bg:#1b1c1d;"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"), std::string::npos);
}

struct FontCase {
  const char* name;
  // A null pointer means that no font is set, unlike the blank string, though both must end in the
  // default stack.
  const char* value;
  std::string expected;
};

class FontFamily : public ::testing::TestWithParam<FontCase> {};

TEST_P(FontFamily, LeadsTheStack) {
  RenderEnv env("modern", GetParam().value);
  // A page without messages is enough, as the font is set in the stylesheet.
  EXPECT_NE(page_of({}).find("font-family:" + GetParam().expected + ";"), std::string::npos);
}

// Quotes are removed and the ends trimmed, then the name is quoted again and placed before the
// default stack. From the third value the semicolon, closing brace and angle brackets are dropped,
// so the rest stays inside the quoted name and cannot end the declaration or the style element.
INSTANTIATE_TEST_SUITE_P(Cases, FontFamily,
                         ::testing::Values(FontCase{"unset", nullptr, std::string(kGemini.html_font_stack)},
                                           FontCase{"quotes_removed", "\"My 'Font\" ",
                                                    "'My Font'," + kGemini.html_font_stack},
                                           FontCase{"cannot_leave_the_style", "X;}</style><script>alert(1)</script>",
                                                    "'X/stylescriptalert(1)/script'," + kGemini.html_font_stack},
                                           FontCase{"blank", "  ", std::string(kGemini.html_font_stack)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RenderHtml, MetadataFollowsSwitchesAndLinksOnlyWebAddresses) {
  {
    // The inner block ends this environment before the second one is created below.
    RenderEnv env;
    const std::string page = page_of({}, "https://gemini.google.com/app/a?b=1&c=\"2\"");
    // The quotes of the address are escaped inside the href but stay as they are in the visible
    // text, while the ampersand is escaped in both.
    EXPECT_NE(page.find("<div class=\"meta\">" + html::escape_html(t("meta.saved_at")) + " 2026-01-02 03:04:05<br>" +
                        html::escape_html(t("meta.url")) +
                        " <a href=\"https://gemini.google.com/app/a?b=1&amp;c=&quot;2&quot;\">"
                        "https://gemini.google.com/app/a?b=1&amp;c=\"2\"</a><br>" +
                        html::escape_html(t("meta.tags")) + " #tag</div>"),
              std::string::npos);
    // Only the link is ruled out; the check does not forbid showing the address as text.
    EXPECT_EQ(page_of({}, "javascript:alert(1)").find("href=\"javascript"), std::string::npos);
    const std::string temporary = page_of({}, "https://gemini.google.com/app/t", true);
    EXPECT_NE(temporary.find(html::escape_html(t("meta.url.temporary_chat"))), std::string::npos);
    // For a temporary chat a label takes the place of the address, and no part of the path may
    // remain on the page.
    EXPECT_EQ(temporary.find("app/t"), std::string::npos);
  }
  RenderEnv off;
  // Uses three spellings of off: 0, off and no. With all three lines switched off the meta element
  // stays, but empty.
  testing::ScopedEnv ts("BODY_INCLUDE_TIMESTAMP", "0"), url("BODY_INCLUDE_URL", "off"), tags("BODY_INCLUDE_TAGS", "no");
  EXPECT_NE(page_of({}).find("<div class=\"meta\"></div>"), std::string::npos);
}

TEST(RenderHtml, PageHeadAndLanguage) {
  RenderEnv env;
  // The override is not tied to RenderEnv and would reach later tests, so it is cleared right
  // after rendering and before the checks.
  set_lang_override("en");
  const std::string page = render_html("A <b> & c", "", "", {}, std::nullopt, false, kGemini);
  set_lang_override(std::nullopt);
  EXPECT_TRUE(
      starts_with(page, "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\""));
  EXPECT_NE(page.find("<title>A &lt;b&gt; &amp; c</title>"), std::string::npos);
  EXPECT_NE(page.find("<header class=\"page-header\"><h1>A &lt;b&gt; &amp; c</h1>"), std::string::npos);
  // Without messages the conversation element is still written, with nothing inside.
  EXPECT_TRUE(ends_with(page, "<main class=\"conversation\"></main></div></body></html>"));
}

// Every feature at once, in both layouts: one valid, self-contained HTML5 page.
TEST(RenderHtml, FeaturePageIsValidAndSelfContained) {
  // Both layouts go through the same checks, the style being streamed with the HTML5 result. In
  // the picture loop at the end, offset 6 skips the space, src, the equals sign and the opening
  // quote, and 11 is the length of the data:image/ prefix.
  for (const char* style : {"modern", "simple"}) {
    RenderEnv env(style);
    const auto c = html_test::load_feature_conversation();
    const std::string page = render_html(c.title, c.url, c.ts, c.messages, c.tags, false, kGemini);
    // Comparing with an empty list, instead of testing for emptiness, makes a failure print the
    // errors found.
    EXPECT_EQ(html_test::html5_errors(page), std::vector<std::string>{}) << style;
    EXPECT_TRUE(is_valid_utf8(page));
    // Scripts, linked stylesheets and imports would each let the page load something from outside
    // itself.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(page.find("QUILLETCBTOKEN"), std::string::npos);
    // Every picture is embedded; the only addresses are links.
    for (std::size_t at = page.find(" src=\""); at != std::string::npos; at = page.find(" src=\"", at + 1))
      EXPECT_EQ(page.compare(at + 6, 11, "data:image/"), 0) << page.substr(at, 60);
  }
}

}  // namespace
}  // namespace quillet
