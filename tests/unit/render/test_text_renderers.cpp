/*
 * Checks the renderers that turn a whole conversation into a Markdown or plain-text document, and
 * the helpers around them, from header switches and role labels to table alignment and shopping
 * links. Whole documents are compared with golden fixtures, and code blocks are read back with
 * cmark to show that a Markdown parser sees the same body and language. Header switches and the
 * picture mode come from the environment first, then the settings, then a default, so tests pin
 * the environment before reading them. The shopping site is shared state that the one test
 * clearing it must put back.
 */
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "common/file_io.h"
#include "common/json.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/render/markdown_renderer.h"
#include "core/render/render_settings.h"
#include "core/render/shopping_site.h"
#include "core/render/text_renderer.h"
#include "support/test_paths.h"
#include "support/test_support.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedDataHome;
using testing::ScopedEnv;
using testing::slurp;
using testing::TempDir;

const RendererExtras kGemini{"Gemini", "", "", {0.3, 0.55, 0.96}};
// The shopping service the fixtures' links belong to.
const ShoppingSite kTestShoppingSite{"ibp=oshop", "https://www.google.com/search?tbm=shop&q=", "gstatic.com/shopping"};
// The comma expression calls set_shopping_site while this constant is initialised, ahead of the
// tests. kTestShoppingSite must stay above it, because such objects in one source file are
// initialised from top to bottom.
const bool kShoppingSiteNamed = (set_shopping_site(kTestShoppingSite), true);

// The three header switches set through the environment, which wins over the settings file.
struct Switches {
  Switches(const char* timestamp, const char* url, const char* tags)
      : ts_("BODY_INCLUDE_TIMESTAMP", timestamp), url_("BODY_INCLUDE_URL", url), tags_("BODY_INCLUDE_TAGS", tags) {}
  // Declared first, so it is set up before the three variables and torn down after them.
  ScopedDataHome home_;
  ScopedEnv ts_, url_, tags_;
};

Message message(std::string role, std::string text) {
  Message m;
  m.role = std::move(role);
  m.text = std::move(text);
  return m;
}

// Golden documents name translated texts as {key}, so they hold whatever the text table says.
std::string expected_from_fixture(const std::string& name) {
  std::string text = slurp(quillet::testing::fixtures_dir() / "render" / name);
  // Just the listed keys are filled in. A new {key} in a fixture has to be added here too, or it
  // stays in the expected text and the comparison fails.
  for (const char* key : {"meta.saved_at", "meta.url", "meta.tags", "role.user", "role.system", "role.tool"})
    text = replace_all(text, std::string("{") + key + "}", t(key));
  return text;
}

// The fixture loader fills the fields by position, so their order must match its return statement.
struct Conversation {
  std::string title, url, ts, tags;
  std::vector<Message> messages;
};

Conversation load_fixture_conversation() {
  const Json j = Json::parse(slurp(quillet::testing::fixtures_dir() / "render" / "conversation.json"));
  return {j["title"], j["url"], j["ts"], j["tags"], messages_from_json(j["messages"])};
}

TEST(MarkdownRenderer, WholeDocumentMatchesGolden) {
  Switches on("1", "true", "yes");
  const Conversation c = load_fixture_conversation();
  EXPECT_EQ(render_markdown(c.title, c.url, c.ts, c.messages, c.tags, false, kGemini),
            expected_from_fixture("conversation.md"));
}

TEST(TextRenderer, WholeDocumentMatchesGolden) {
  Switches on("on", "1", "TRUE");
  const Conversation c = load_fixture_conversation();
  EXPECT_EQ(render_text(c.title, c.url, c.ts, c.messages, c.tags, false, kGemini),
            expected_from_fixture("conversation.txt"));
}

// A tags line needs visible content: a blank or missing value gives none even when switched on.
// The address line appears even for an empty address. A temporary chat replaces a real address by
// a note but leaves an empty one empty.
TEST(DocumentHeader, SwitchesTagsAndTemporaryAddress) {
  const std::vector<Message> one{message("user", "hi")};
  const std::string saved = t("meta.saved_at"), url = t("meta.url"), tags = t("meta.tags");
  const std::string temporary = t("meta.url.temporary_chat");
  struct Case {
    const char *ts_switch, *url_switch, *tags_switch;
    std::string url;
    std::optional<std::string> tags;
    bool temporary;
    std::string text_head;  // the text document up to the first message line
  } cases[] = {
      {"0", "0", "0", "https://x/app/1", "#a", false, "T\n\n"},
      {"1", "0", "0", "https://x/app/1", "#a", false, "T\n" + saved + " 2026-01-02 03:04:05\n\n"},
      {"0", "1", "0", "https://x/app/1", "#a", false, "T\n" + url + " https://x/app/1\n\n"},
      {"0", "1", "0", "https://x/app/1", "#a", true, "T\n" + url + " " + temporary + "\n\n"},
      {"0", "1", "0", "", "#a", true, "T\n" + url + " \n\n"},  // the line keeps the space after the label
      {"0", "0", "1", "", "#a #b", false, "T\n" + tags + " #a #b\n\n"},
      {"0", "0", "1", "", "   ", false, "T\n\n"},
      {"0", "0", "1", "", std::nullopt, false, "T\n\n"},
  };
  for (const auto& c : cases) {
    Switches s(c.ts_switch, c.url_switch, c.tags_switch);
    const std::string text = render_text("T", c.url, "2026-01-02 03:04:05", one, c.tags, c.temporary);
    // Cutting at the first run of dashes leaves the title and header lines, so message layout
    // cannot affect these cases.
    EXPECT_EQ(text.substr(0, text.find("-----")), c.text_head) << c.ts_switch << c.url_switch << c.tags_switch;
  }
}

TEST(DocumentHeader, MarkdownQuotesMetadataAndKeepsTheEmptyUrlSpace) {
  Switches s("1", "1", "0");
  const std::string md = render_markdown("T", "", "ts", {message("user", "hi")}, std::nullopt, true);
  EXPECT_EQ(md.substr(0, md.find("---")), "# T\n\n> " + t("meta.saved_at") + " ts\n> " + t("meta.url") + " \n\n");
  // Built while s is still alive, so its values are the ones in force, and destroyed before s.
  // With no messages and all switches off just the title line is left, although tags and an
  // address are passed.
  Switches off("0", "0", "0");
  const std::string bare = render_markdown("T", "https://x", "ts", {}, "#a", false);
  EXPECT_EQ(bare, "# T\n");
}

TEST(DisplaySwitchReading, EnvironmentThenSettingsThenDefault) {
  // A boolean, a word and a number are all accepted as switch values. The first and last are the
  // reverse of the defaults checked below, so a setting that was not read would show up.
  const Json settings{{"BODY_INCLUDE_TIMESTAMP", false}, {"BODY_INCLUDE_URL", "yes"}, {"BODY_INCLUDE_TAGS", 1}};
  {
    // The environment wins, so the variables must be unset before the settings can be seen.
    ScopedEnv a("BODY_INCLUDE_TIMESTAMP", std::nullopt), b("BODY_INCLUDE_URL", std::nullopt),
        c("BODY_INCLUDE_TAGS", std::nullopt);
    const auto from_settings = read_display_switches(settings);
    EXPECT_FALSE(from_settings.timestamp);
    EXPECT_TRUE(from_settings.url);
    EXPECT_TRUE(from_settings.tags);
    const auto defaults = read_display_switches(Json::object());
    EXPECT_TRUE(defaults.timestamp);
    EXPECT_TRUE(defaults.url);
    EXPECT_FALSE(defaults.tags);
    // A stored value of another form reads as the key's default (off), not as the header's fallback.
    EXPECT_FALSE(render_switch("BODY_INCLUDE_URL", true, Json{{"BODY_INCLUDE_URL", Json::array()}}));
  }
  // Each value is the reverse of the stored setting, which shows that the environment wins. Spaces
  // and letter case in " On " do not matter.
  ScopedEnv a("BODY_INCLUDE_TIMESTAMP", " On "), b("BODY_INCLUDE_URL", ""), c("BODY_INCLUDE_TAGS", "no");
  const auto from_env = read_display_switches(settings);
  EXPECT_TRUE(from_env.timestamp);
  EXPECT_FALSE(from_env.url);  // set but empty counts as set, and false
  EXPECT_FALSE(from_env.tags);
}

// Values are trimmed and lowercased first, so " LINK " reads as link. An empty variable still
// counts as set: it hides the stored link and, being no known mode, gives downscale.
TEST(ImageEmbedMode, EnvironmentThenSettingsAnythingElseIsDownscale) {
  struct Case {
    std::optional<std::string> env;
    Json settings;
    const char* expected;
  } cases[] = {
      {std::nullopt, Json::object(), "downscale"},
      {std::nullopt, Json{{"IMAGE_EMBED_MODE", " LINK "}}, "link"},
      {std::nullopt, Json{{"IMAGE_EMBED_MODE", "thumbnail"}}, "downscale"},
      {std::nullopt, Json{{"IMAGE_EMBED_MODE", 3}}, "downscale"},
      {" Mark", Json{{"IMAGE_EMBED_MODE", "full"}}, "mark"},
      {"full", Json::object(), "full"},
      {"", Json{{"IMAGE_EMBED_MODE", "link"}}, "downscale"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("IMAGE_EMBED_MODE", c.env);
    EXPECT_EQ(image_embed_mode(c.settings), c.expected) << c.settings.dump();
  }
  ScopedEnv env("IMAGE_EMBED_MODE", "MARK");
  EXPECT_EQ(image_embed_mode(), "mark");
}

// A display role such as Bob beats the role. Otherwise assistant takes the label from the extras,
// or the translated text when that is empty, and a role without a label of its own, like critic,
// gives Message.
TEST(RoleLabels, ByRoleDisplayRoleAndEditionLabel) {
  struct Case {
    const char* role;
    const char* display_role;
    RendererExtras extras;
    std::string expected;
  } cases[] = {
      {"user", "", kGemini, t("role.user")},
      {"assistant", "", kGemini, "Gemini"},
      {"assistant", "", RendererExtras{}, t("role.assistant")},
      {"system", "", kGemini, t("role.system")},
      {"tool", "", kGemini, t("role.tool")},
      {"participant", "", kGemini, t("role.participant")},
      {"critic", "", kGemini, "Message"},
      {"participant", "Bob", kGemini, "Bob"},
  };
  for (const auto& c : cases) {
    Message m = message(c.role, "x");
    m.display_role = c.display_role;
    EXPECT_EQ(message_role_label(m, c.extras), c.expected) << c.role;
  }
}

// Widths are display columns, not bytes or characters: 日本 is six UTF-8 bytes and two characters
// but four columns. Tab and DEL count as 0, so the row with a and b gives 2.
TEST(DisplayWidth, ControlCharactersWideFullwidthAndAmbiguous) {
  struct Case {
    const char* text;
    std::size_t width;
  } cases[] = {{"abc", 3}, {"日本", 4}, {"ｱ", 1}, /* halfwidth katakana */
               {"Ａ", 2},  {"±", 2},    /* ambiguous */ {"a\tb\x7f", 2},
               {"😀", 2},   {"", 0},     {"é", 2} /* Latin letters with accents are ambiguous */,
               {"ñ", 1}};
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

// A column is as wide as its widest cell, but at least three. 日本 takes 4 columns, so "a" gets
// three spaces of padding and the separator four dashes, while the second column stays at the
// minimum. Short rows are filled and long ones cut to the header, colons in the separator are
// dropped, and an escaped pipe stays in its cell without its backslash.
TEST(TableRealignment, AlignsTablesAndLeavesOtherLinesAlone) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"| a | b |\n|---|---|\n| 日本 | x |", "| a    | b   |\n| ---- | --- |\n| 日本 | x   |"},
      {"text\n  |h1|h2|  \n:-:|--:\n|1|\nafter", "text\n| h1  | h2  |\n| --- | --- |\n| 1   |     |\nafter"},
      {"| a\\|b | c |\n| --- | --- |\n| 1 | 2 | 3 |", "| a|b | c   |\n| --- | --- |\n| 1   | 2   |"},
      {"| only |\n|---|\n| x |", "| only |\n|---|\n| x |"},                            // one column is no table
      {"| a | b |\n|---|---|---|\n| x | y |", "| a | b |\n|---|---|---|\n| x | y |"},  // cell counts differ
      {"| a | b |\nno separator", "| a | b |\nno separator"},
      {"a | b\n---|---", "a | b\n---|---"},  // the header must start and end with "|"
      {"| a | b |\n|---|---|\n\n| c |", "| a   | b   |\n| --- | --- |\n\n| c |"},
      {"no pipes at all", "no pipes at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(realign_markdown_tables(c.input), c.expected) << c.input;
}

// A link is reduced when its address is http or https, has no space and holds a shopping mark.
// With nested brackets the inner pair forms the link, so "[x " and " y]" stay as text.
TEST(ShoppingLinks, ReducedToTheirTextOnlyForShoppingAddresses) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"[Lamp](https://g.example/s?ibp=oshop&q=1) and [Doc](https://d.example/)", "Lamp and [Doc](https://d.example/)"},
      {"[Lamp](http://g.example/?ibp=oshop)", "Lamp"},
      {"[Lamp](https://g.example/a b?ibp=oshop)", "[Lamp](https://g.example/a b?ibp=oshop)"},
      {"[Lamp](ftp://g.example/?ibp=oshop)", "[Lamp](ftp://g.example/?ibp=oshop)"},
      {"[x [Lamp](https://g/?ibp=oshop) y]", "[x Lamp y]"},
      {"no link but ibp=oshop [broken", "no link but ibp=oshop [broken"},
      {"[Lamp](https://g.example/?q=1)", "[Lamp](https://g.example/?q=1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(reduce_shopping_links(c.input), c.expected) << c.input;
}

TEST(ShoppingLinks, StayLinksUntilASiteIsNamed) {
  set_shopping_site({});
  EXPECT_EQ(reduce_shopping_links("[Lamp](https://g.example/s?ibp=oshop) [Doc](https://d.example/)"),
            "[Lamp](https://g.example/s?ibp=oshop) [Doc](https://d.example/)");
  // The check above is a non-fatal EXPECT, so this line runs even after a failure. Without it,
  // later tests in the same process would find no site named.
  set_shopping_site(kTestShoppingSite);
}

TEST(TextRenderer, EveryPictureBecomesItsMarkWhateverItCarries) {
  Switches off("0", "0", "0");
  Message m = message("assistant", "[[QUILLET_IMAGE_0]] [[QUILLET_IMAGE_1]] [[QUILLET_IMAGE_2]]");
  // One picture has just an address, one just captured data, and one is inline. Link and embed
  // modes tell these apart; the text document gives each a mark, taken from the title or alt.
  ImageBlock web, data, inline_pic;
  web.alt = "web";
  web.src = "https://x/a.png";
  data.title = "captured";
  data.data_uri = "data:image/png;base64,AA";
  inline_pic.alt = "thumb";
  inline_pic.src = "https://x/t.png";
  inline_pic.inline_ = true;
  m.image_blocks = {web, data, inline_pic};
  EXPECT_EQ(render_text("T", "", "", {m}, std::nullopt, false, kGemini),
            "T\n\n----- 1. Gemini -----\n[画像: web] [画像: captured] [画像: thumb]\n");
}

struct ReadCodeBlock {
  std::string info, body;
  bool operator==(const ReadCodeBlock&) const = default;
};

// The code blocks a Markdown reader finds in a document, with their info strings.
std::vector<ReadCodeBlock> code_blocks_read_back(const std::string& markdown) {
  // The iterator is declared after the document and so is freed before it, as it walks the
  // document's nodes.
  std::unique_ptr<cmark_node, decltype(&cmark_node_free)> doc(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT), cmark_node_free);
  std::vector<ReadCodeBlock> out;
  std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)> iter(cmark_iter_new(doc.get()), cmark_iter_free);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    // cmark reports a container node on entry and again on exit, so filtering on entry is the
    // usual form. The strings are copied into out because the nodes own them and are freed on
    // return.
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK)
      out.push_back({cmark_node_get_fence_info(node), cmark_node_get_literal(node)});
  }
  return out;
}

// The quoted body has fence lines of its own, which must not close the outer fence, or the reader
// would see the block end early. The language loses its backtick and line break, since either
// would spoil the opening fence line; what is left reads bashrm. Each body comes back with a final
// newline, because the closing fence stands on its own line.
TEST(MarkdownRenderer, CodeBlocksReadBackAsCodeWithTheirLanguage) {
  Switches off("0", "0", "0");
  const struct {
    const char* label;
    CodeBlock block;
    ReadCodeBlock expected;
  } cases[] = {
      {"lines that would be a heading and emphasis",
       {"# not a heading\n*x* = 1\nprint(x)", "python"},
       {"python", "# not a heading\n*x* = 1\nprint(x)\n"}},
      {"no language", {"ls -la", ""}, {"", "ls -la\n"}},
      {"a body quoting a fenced block",
       {"```js\nalert(1)\n```\nafter", "markdown"},
       {"markdown", "```js\nalert(1)\n```\nafter\n"}},
      {"a language with a backtick and a line break", {"x", "ba`sh\nrm"}, {"bashrm", "x\n"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    Message m = message("assistant", "Try:\n[[QUILLET_CODE_BLOCK_0]]\nthen text.");
    m.code_blocks = {c.block};
    const fs::path file = dir.path() / "out.md";
    // Clears the previous case's file, so old content cannot pass for new output. In the first
    // round there is no file, and remove then just returns false.
    fs::remove(file);
    write_file_atomic(file, render_markdown("T", "", "", {m}, std::nullopt, false, kGemini));
    const std::string written = slurp(file);
    EXPECT_EQ(code_blocks_read_back(written), std::vector<ReadCodeBlock>{c.expected}) << c.label << "\n" << written;
    EXPECT_NE(written.find("then text."), std::string::npos) << c.label;
    // The text output keeps the body bare.
    const std::string text = render_text("T", "", "", {m}, std::nullopt, false, kGemini);
    EXPECT_NE(text.find(c.block.body), std::string::npos) << c.label;
    // Splits at backticks and counts the pieces. Equal counts for document and body show that the
    // text output added no fence.
    auto fences = [](const std::string& in) { return split(in, '`').size(); };
    EXPECT_EQ(fences(text), fences(c.block.body)) << c.label << "\n" << text;
  }
}

TEST(Renderers, BoundRenderersCarryTheEditionLabel) {
  Switches off("0", "0", "0");
  const std::vector<Message> one{message("assistant", "hello")};
  // The label was bound when the renderer was made, so the call passes settings last and no
  // extras.
  EXPECT_EQ(make_markdown_renderer(kGemini)("T", "", "", one, std::nullopt, false, Json::object()),
            "# T\n\n\n---\n\n### 1. Gemini\n\nhello\n");
  EXPECT_EQ(make_text_renderer(kGemini)("T", "", "", one, std::nullopt, false, Json::object()),
            "T\n\n----- 1. Gemini -----\nhello\n");
}

}  // namespace
}  // namespace quillet
